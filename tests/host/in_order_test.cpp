#include "host/in_order.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::host {
namespace {

// Work that finishes out of order: the later pieces are the quicker ones.
std::string slow_first(std::size_t i, std::size_t count) {
  std::this_thread::sleep_for(std::chrono::microseconds(200 * (count - i)));
  return "piece " + std::to_string(i);
}

TEST(InOrder, TakesEveryResultInOrderWhateverTheWorkers) {
  constexpr std::size_t COUNT = 40;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < COUNT; ++i) expected.push_back("piece " + std::to_string(i));
  for (const std::size_t workers : {0u, 1u, 2u, 7u, 64u}) {
    std::vector<std::string> taken;
    const auto calling_thread = std::this_thread::get_id();
    bool all_on_calling_thread = true;
    for_each_in_order<std::string>(
        COUNT, workers, [&](std::size_t i) { return slow_first(i, COUNT); },
        [&](std::size_t, std::string&& s) {
          all_on_calling_thread =
              all_on_calling_thread && std::this_thread::get_id() == calling_thread;
          taken.push_back(std::move(s));
        });
    EXPECT_EQ(taken, expected) << workers << " workers";
    EXPECT_TRUE(all_on_calling_thread) << workers << " workers";
  }
  bool called = false;
  for_each_in_order<int>(
      0, 4, [](std::size_t) { return 1; }, [&](std::size_t, int&&) { called = true; });
  EXPECT_FALSE(called);
}

// No more than twice the workers' results wait to be taken, however slowly they are taken.
TEST(InOrder, KeepsAtMostTwiceTheWorkersResultsWaiting) {
  constexpr std::size_t WORKERS = 3;
  std::atomic<std::size_t> started{0};
  std::size_t most_ahead = 0;
  for_each_in_order<int>(
      30, WORKERS,
      [&](std::size_t i) {
        ++started;
        return static_cast<int>(i);
      },
      [&](std::size_t i, int&&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        most_ahead = std::max(most_ahead, started.load() - (i + 1));
      });
  EXPECT_LE(most_ahead, 2 * WORKERS);
  EXPECT_GE(most_ahead, 1u);  // the workers did run ahead
}

// A piece that fails is thrown where it would have been taken, after the pieces before it;
// a take that fails stops the rest and is thrown on.
TEST(InOrder, FailuresComeOutInOrderAndStopTheRest) {
  for (const std::size_t workers : {1u, 4u}) {
    std::vector<std::size_t> taken;
    EXPECT_THROW(for_each_in_order<std::size_t>(
                     20, workers,
                     [](std::size_t i) {
                       if (i == 5 || i == 9) throw std::runtime_error("piece " + std::to_string(i));
                       return i;
                     },
                     [&](std::size_t i, std::size_t&&) { taken.push_back(i); }),
                 std::runtime_error);
    EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2, 3, 4})) << workers << " workers";

    std::atomic<std::size_t> done{0};
    try {
      for_each_in_order<int>(
          1000, workers,
          [&](std::size_t) {
            ++done;
            return 0;
          },
          [&](std::size_t i, int&&) {
            if (i == 3) throw std::logic_error("stop");
          });
      ADD_FAILURE() << "the take's failure was not thrown on";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "stop");
    }
    EXPECT_LE(done.load(), 4 + 2 * workers) << workers << " workers";
  }
}

}  // namespace
}  // namespace quillmere::host
