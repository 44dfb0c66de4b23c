#include "tools/host/pool.h"

namespace clh {

WorkerPool::WorkerPool(int threads) {
  for (int k = 0; k < threads; ++k) threads_.emplace_back([this] { work(); });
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
  if (count == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  run_ = run;
  ctx_ = ctx;
  count_ = count;
  next_ = 0;
  finished_ = 0;
  wake_.notify_all();
  done_.wait(lock, [this] { return finished_ == count_; });
  count_ = 0;
  next_ = 0;
}

void WorkerPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || next_ < count_; });
    if (quit_) return;
    const uint32_t index = next_++;
    lock.unlock();
    run_(ctx_, index);
    lock.lock();
    if (++finished_ == count_) done_.notify_one();
  }
}

}  // namespace clh
