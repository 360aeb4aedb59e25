// Independent pieces of work done on several threads, their results taken in order.
//
//     for_each_in_order<Rows>(paths.size(), workers,
//                             [&](std::size_t i) { return read(paths[i]); },    // any thread
//                             [&](std::size_t i, Rows&& rows) { keep(rows); });  // caller's
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillmere::host {

/// Runs `work(i)` for each i below `count` on up to `workers` threads and calls `take(i,
/// result)` on the calling thread for i = 0, 1, ... in order, so that whatever `take` builds
/// is the same as one thread doing the work in turn. At most 2 × `workers` results wait to
/// be taken, which bounds the memory (a batch's reports, each a few MB while read). With
/// `workers` ≤ 1, or one piece of work, no thread is started. What `work(i)` throws is thrown
/// from the call in place of `take(i, ...)`; what `take` throws stops the work not yet
/// started, waits for what is under way, and is thrown on.
template <typename Result, typename Work, typename Take>
void for_each_in_order(std::size_t count, std::size_t workers, Work&& work, Take&& take) {
  workers = std::min(workers, count);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) take(i, work(i));
    return;
  }
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr failure;
    bool done = false;
  };
  const std::size_t window = 2 * workers;
  std::vector<Slot> slots(window);
  std::mutex mutex;
  std::condition_variable may_start;  // a worker waits for room in the window
  std::condition_variable finished;   // the caller waits for the result it takes next
  std::size_t next_to_start = 0;
  std::size_t next_to_take = 0;
  bool stopping = false;

  const auto run = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      may_start.wait(lock, [&] {
        return stopping || next_to_start >= count || next_to_start < next_to_take + window;
      });
      if (stopping || next_to_start >= count) return;
      const std::size_t i = next_to_start++;
      lock.unlock();
      Slot slot;
      try {
        slot.result.emplace(work(i));
      } catch (...) {
        slot.failure = std::current_exception();
      }
      slot.done = true;
      lock.lock();
      slots[i % window] = std::move(slot);
      if (i == next_to_take) finished.notify_one();
    }
  };
  std::vector<std::thread> threads;
  const auto stop_and_join = [&] {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    may_start.notify_all();
    for (std::thread& t : threads) t.join();
  };
  try {
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(run);
    for (std::size_t i = 0; i < count; ++i) {
      Slot slot;
      {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return slots[i % window].done; });
        slot = std::move(slots[i % window]);
        slots[i % window] = Slot{};
        next_to_take = i + 1;
      }
      may_start.notify_one();  // one more piece fits in the window
      if (slot.failure) std::rethrow_exception(slot.failure);
      take(i, std::move(*slot.result));
    }
  } catch (...) {
    stop_and_join();
    throw;
  }
  stop_and_join();
}

}  // namespace quillmere::host
