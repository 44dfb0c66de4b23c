/*
 * Runs a request's tasks on a fixed set of worker threads, and runAll waits for all of them to
 * finish. All shared fields are guarded by one mutex. A new request is signalled by raising
 * request_, and finished_ counts the tasks that have completed.
 */
#include "tools/host/pool.h"

namespace clh {

// A negative thread count gives a stride of 0 and starts no workers.
WorkerPool::WorkerPool(int threads) : stride_(uint32_t(threads > 0 ? threads : 0)) {
  for (int k = 0; k < threads; ++k) threads_.emplace_back([this, k] { work(uint32_t(k)); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  for (std::thread &t : threads_) t.join();
}

void WorkerPool::runAll(uint32_t count, void (*run)(void *, uint32_t), void *ctx) {
  // With no workers, nothing runs and the call returns at once.
  if (count == 0 || threads_.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  run_ = run;
  ctx_ = ctx;
  count_ = count;
  finished_ = 0;
  ++request_;
  wake_.notify_all();
  done_.wait(lock, [this] { return finished_ == count_; });
}

void WorkerPool::work(uint32_t first) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || request_ != seen; });
    if (quit_) return;
    seen = request_;
    const uint32_t count = count_;
    void (*const run)(void *, uint32_t) = run_;
    void *const ctx = ctx_;
    // The lock is released while tasks run, so other workers can take their share.
    lock.unlock();
    uint32_t ran = 0;
    // With 3 workers and 7 tasks, worker 0 runs 0, 3, 6; worker 1 runs 1, 4; worker 2 runs 2, 5.
    for (uint32_t index = first; index < count; index += stride_, ++ran) run(ctx, index);
    lock.lock();
    finished_ += ran;
    // Only the worker that completes the last task wakes runAll. A worker whose first index is at
    // least the count adds nothing.
    if (ran > 0 && finished_ == count_) done_.notify_one();
  }
}

}  // namespace clh
