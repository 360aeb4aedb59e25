#include "host/in_order.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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

// Runs folded on the workers and merged in order give what one thread folding every piece
// gives, whatever the workers and the run length; each run is handed over once, whole, on
// the calling thread.
TEST(InOrder, FoldsRunsOnTheWorkersAndMergesThemInOrder) {
  constexpr std::size_t COUNT = 45;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < COUNT; ++i) expected.push_back("piece " + std::to_string(i));
  const auto calling_thread = std::this_thread::get_id();
  for (const std::size_t workers : {1u, 3u, 64u}) {
    for (const std::size_t length : {1u, 4u, 100u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, runs of " + std::to_string(length));
      struct Part {
        std::vector<std::string> pieces;
        std::thread::id folded_on;
        bool one_thread = true;
      };
      std::vector<std::string> merged;
      std::vector<std::pair<std::size_t, std::size_t>> runs;
      bool folded_off_the_calling_thread = false;
      bool all_taken_on_calling_thread = true;
      fold_in_order<Part>(
          COUNT, workers, length,
          [] {
            return Part{{}, std::this_thread::get_id(), true};
          },
          [&](std::size_t i, Part& part) {
            part.one_thread = part.one_thread && part.folded_on == std::this_thread::get_id();
            // The later pieces are the quicker ones, so that runs finish out of order.
            std::this_thread::sleep_for(std::chrono::microseconds(20 * (COUNT - i)));
            part.pieces.push_back("piece " + std::to_string(i));
          },
          [&](std::size_t first, std::size_t end, Part&& part) {
            all_taken_on_calling_thread =
                all_taken_on_calling_thread && std::this_thread::get_id() == calling_thread;
            folded_off_the_calling_thread =
                folded_off_the_calling_thread || part.folded_on != calling_thread;
            EXPECT_TRUE(part.one_thread) << "a run is folded on one thread";
            EXPECT_EQ(part.pieces.size(), end - first);
            runs.emplace_back(first, end);
            merged.insert(merged.end(), part.pieces.begin(), part.pieces.end());
          });
      EXPECT_EQ(merged, expected);
      EXPECT_TRUE(all_taken_on_calling_thread);
      // Workers fold off the calling thread once there are two runs for them.
      EXPECT_EQ(folded_off_the_calling_thread, workers > 1 && length < COUNT);
      ASSERT_EQ(runs.size(), (COUNT + length - 1) / length);
      for (std::size_t r = 0; r < runs.size(); ++r) {
        EXPECT_EQ(runs[r].first, r * length);
        EXPECT_EQ(runs[r].second, std::min(COUNT, (r + 1) * length));
      }
    }
  }
}

// A run whose work fails is thrown where it would have been taken, after the runs before
// it; a take that fails stops the runs under way after the piece each is on.
TEST(InOrder, AFailedRunComesOutInOrderAndAFailedTakeStopsTheRuns) {
  for (const std::size_t workers : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    std::vector<std::size_t> taken;
    EXPECT_THROW(fold_in_order<int>(
                     40, workers, 5, [] { return 0; },
                     [](std::size_t i, int&) {
                       if (i == 12 || i == 33) throw std::runtime_error("piece");
                     },
                     [&](std::size_t first, std::size_t, int&&) { taken.push_back(first); }),
                 std::runtime_error);
    EXPECT_EQ(taken, (std::vector<std::size_t>{0, 5}));

    std::atomic<std::size_t> done{0};
    EXPECT_THROW(fold_in_order<int>(
                     10'000, workers, 16, [] { return 0; },
                     [&](std::size_t, int&) {
                       ++done;
                       std::this_thread::sleep_for(std::chrono::microseconds(20));
                     },
                     [&](std::size_t, std::size_t, int&&) { throw std::logic_error("stop"); }),
                 std::logic_error);
    // The first run, and at most the window's runs after it.
    EXPECT_LE(done.load(), 16 * (1 + 2 * workers));
  }
}

// A taken part goes back to the worker that made it to be destroyed there, so that what it
// allocated is not freed on the calling thread while that merges; only the parts taken after
// their makers ran out of runs are left to the calling thread, once the workers are done.
TEST(InOrder, DestroysEachTakenPartOnTheWorkerThatMadeIt) {
  constexpr std::size_t RUNS = 200;
  constexpr std::size_t WORKERS = 4;
  struct Tally {
    std::thread::id calling_thread = std::this_thread::get_id();
    std::mutex mutex;
    std::size_t made = 0, on_maker = 0, on_caller = 0, elsewhere = 0;
  } tally;
  struct Part {
    explicit Part(Tally& t) : tally(&t), made_on(std::this_thread::get_id()) {
      const std::lock_guard lock(t.mutex);
      ++t.made;
    }
    Part(Part&& other) noexcept
        : tally(std::exchange(other.tally, nullptr)), made_on(other.made_on) {}
    Part& operator=(Part&&) = delete;
    ~Part() {
      if (!tally) return;  // moved from
      const std::lock_guard lock(tally->mutex);
      const auto here = std::this_thread::get_id();
      ++(here == made_on                  ? tally->on_maker
         : here == tally->calling_thread ? tally->on_caller
                                         : tally->elsewhere);
    }
    Tally* tally;
    std::thread::id made_on;
  };
  std::size_t taken = 0;
  bool destroyed_while_taking = false;
  fold_in_order<Part>(
      RUNS, WORKERS, 1, [&] { return Part(tally); },
      [](std::size_t, Part&) { std::this_thread::sleep_for(std::chrono::microseconds(50)); },
      [&](std::size_t, std::size_t, Part&&) {
        ++taken;
        const std::lock_guard lock(tally.mutex);
        destroyed_while_taking = destroyed_while_taking || tally.on_caller > 0;
      });
  EXPECT_EQ(taken, RUNS);
  EXPECT_EQ(tally.made, RUNS);
  EXPECT_EQ(tally.on_maker + tally.on_caller, RUNS);
  EXPECT_EQ(tally.elsewhere, 0u);
  EXPECT_FALSE(destroyed_while_taking);
  // Only runs taken after their maker found none left: at most the window's.
  EXPECT_LE(tally.on_caller, 2 * WORKERS);
  EXPECT_GT(tally.on_maker, RUNS / 2);
}

TEST(InOrder, RunLengthKeepsEveryWorkerBusyAndCapsTheRun) {
  const struct {
    std::size_t count, workers, length;
  } cases[] = {
      {0, 15, 1},    {100, 15, 1},  {120, 15, 2}, {1000, 15, 16}, {5000, 15, 32},
      {5000, 1, 32}, {5000, 0, 32}, {40, 2, 5},   {1'000'000, 64, 32},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_length(c.count, c.workers), c.length) << c.count << " on " << c.workers;
  }
}

}  // namespace
}  // namespace quillmere::host
