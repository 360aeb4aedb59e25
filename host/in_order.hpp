// Independent pieces of work done on several threads, their results taken in order.
//
//     for_each_in_order<Rows>(paths.size(), workers,
//                             [&](std::size_t i) { return read(paths[i]); },    // any thread
//                             [&](std::size_t i, Rows&& rows) { keep(rows); });  // caller's
//
//     fold_in_order<Counts>(paths.size(), workers, run_length(paths.size(), workers),
//                           [] { return Counts(); },                            // any thread
//                           [&](std::size_t i, Counts& c) { c.add(read(paths[i])); },
//                           [&](std::size_t first, std::size_t end, Counts&& c) { all.merge(c); });
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillmere::host {

/// The pieces a run of fold_in_order holds at most when the caller has no reason to choose:
/// 32 reports of a batch are about 3.5 ms of one core's work, so that on 15 cores the calling
/// thread wakes about 4,000 times a second rather than 130,000 (once a report) and merges
/// half as many folds as with runs of 16 (5,000 reports: 3% faster on 15 cores), while a
/// run's results (the rows of 32 reports, about 600 KB) stay small and the last runs keep a
/// worker waiting 3.5 ms at most.
inline constexpr std::size_t MAX_RUN_LENGTH = 32;

/// How many consecutive pieces of `count` a run of fold_in_order takes on `workers` threads:
/// MAX_RUN_LENGTH, fewer when there are too few pieces for 4 runs a worker (so that the last
/// runs do not leave workers idle: 100 reports on 15 workers go one by one), at least 1.
inline std::size_t run_length(std::size_t count, std::size_t workers) {
  const std::size_t runs_wanted = 4 * std::max<std::size_t>(workers, 1);
  return std::clamp<std::size_t>(count / runs_wanted, 1, MAX_RUN_LENGTH);
}

/// Runs `work(i, part)` for each i below `count` on up to `workers` threads, the i taken in
/// runs of `length` consecutive numbers (the last run shorter), each run folded on its worker
/// into a `Part` of its own that `start()` makes there; then calls `take(first, end, part)` on
/// the calling thread for each run [first, end) in order, so that a `take` that merges parts
/// builds what one thread folding every piece in turn builds, with one hand-over (and one
/// wake of the calling thread) a run rather than a piece. At most 2 × `workers` runs wait to
/// be taken. Once taken, a part goes back to the worker that made it, which destroys it when
/// it next looks for a run, so that what a part allocated is freed where it was allocated,
/// not on the calling thread while it merges (the parts taken after their maker found no run
/// left, at most the window's, are destroyed on the calling thread once every worker is
/// done): a `Part` may be destroyed on any thread. With `workers` ≤ 1, or one run, no thread
/// is started. What `start` or `work` throws is thrown from the call in place of that run's
/// `take`; what `take` throws stops the runs not yet started and those under way (after the
/// piece each is on), and is thrown on.
template <typename Part, typename Start, typename Work, typename Take>
void fold_in_order(std::size_t count, std::size_t workers, std::size_t length, Start&& start,
                   Work&& work, Take&& take) {
  length = std::max<std::size_t>(length, 1);
  const std::size_t runs = (count + length - 1) / length;
  const auto end_of = [&](std::size_t run) { return std::min(count, (run + 1) * length); };
  workers = std::min(workers, runs);
  if (workers <= 1) {
    for (std::size_t run = 0; run < runs; ++run) {
      Part part = start();
      for (std::size_t i = run * length; i < end_of(run); ++i) work(i, part);
      take(run * length, end_of(run), std::move(part));
    }
    return;
  }
  struct Slot {
    std::unique_ptr<Part> part;  // on the heap, so that handing it back moves no Part
    std::exception_ptr failure;
    std::size_t maker = 0;  // the worker that made it
    bool done = false;
  };
  const std::size_t window = 2 * workers;
  std::vector<Slot> slots(window);
  std::vector<std::vector<std::unique_ptr<Part>>> spent(workers);  // taken, by maker
  std::mutex mutex;
  std::condition_variable may_start;  // a worker waits for room in the window
  std::condition_variable finished;   // the caller waits for the run it takes next
  std::size_t next_to_start = 0;
  std::size_t next_to_take = 0;
  std::atomic<bool> stopping{false};  // read between the pieces of a run without the lock

  const auto run_all = [&](std::size_t me) {
    std::vector<std::unique_ptr<Part>> mine;  // destroyed after the lock, on return
    std::unique_lock lock(mutex);
    for (;;) {
      may_start.wait(lock, [&] {
        return stopping.load() || next_to_start >= runs || next_to_start < next_to_take + window;
      });
      mine.swap(spent[me]);
      if (stopping.load() || next_to_start >= runs) return;
      const std::size_t run = next_to_start++;
      lock.unlock();
      mine.clear();
      Slot slot;
      slot.maker = me;
      try {
        auto part = std::make_unique<Part>(start());
        for (std::size_t i = run * length; i < end_of(run); ++i) {
          if (stopping.load(std::memory_order_relaxed)) break;  // never taken now
          work(i, *part);
        }
        slot.part = std::move(part);
      } catch (...) {
        slot.failure = std::current_exception();
      }
      slot.done = true;
      lock.lock();
      slots[run % window] = std::move(slot);
      if (run == next_to_take) finished.notify_one();
    }
  };
  std::vector<std::thread> threads;
  const auto stop_and_join = [&] {
    {
      const std::lock_guard lock(mutex);
      stopping.store(true);
    }
    may_start.notify_all();
    for (std::thread& t : threads) t.join();
  };
  try {
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(run_all, w);
    for (std::size_t run = 0; run < runs; ++run) {
      Slot slot;
      {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return slots[run % window].done; });
        slot = std::move(slots[run % window]);
        slots[run % window] = Slot{};
        next_to_take = run + 1;
      }
      may_start.notify_one();  // one more run fits in the window
      if (slot.failure) std::rethrow_exception(slot.failure);
      take(run * length, end_of(run), std::move(*slot.part));
      const std::lock_guard lock(mutex);
      spent[slot.maker].push_back(std::move(slot.part));
    }
  } catch (...) {
    stop_and_join();
    throw;
  }
  stop_and_join();
}

/// Runs `work(i)` for each i below `count` on up to `workers` threads and calls `take(i,
/// result)` on the calling thread for i = 0, 1, ... in order, so that whatever `take` builds
/// is the same as one thread doing the work in turn: fold_in_order with runs of one piece. At
/// most 2 × `workers` results wait to be taken, which bounds the memory (a batch's reports,
/// each a few MB while read). With `workers` ≤ 1, or one piece of work, no thread is
/// started. What `work(i)` throws is thrown from the call in place of `take(i, ...)`; what
/// `take` throws stops the work not yet started, waits for what is under way, and is thrown
/// on.
template <typename Result, typename Work, typename Take>
void for_each_in_order(std::size_t count, std::size_t workers, Work&& work, Take&& take) {
  fold_in_order<std::optional<Result>>(
      count, workers, 1, [] { return std::optional<Result>(); },
      [&](std::size_t i, std::optional<Result>& result) { result.emplace(work(i)); },
      [&](std::size_t i, std::size_t, std::optional<Result>&& result) {
        take(i, std::move(*result));
      });
}

}  // namespace quillmere::host
