#pragma once
// Worker threads of the host's own, for the tasks a plug-in asks it to run:
// started once, they sleep between requests; a request allocates nothing.
// Worker k runs tasks k, k + threads, ...: the same task of every request on
// the same thread, whose core keeps that task's data in its caches.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace clh {

class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  // Runs run(ctx, 0 .. count - 1) on the workers, each task once, and returns
  // when every one has returned. The calling thread runs none of them.
  void runAll(uint32_t count, void (*run)(void *ctx, uint32_t index), void *ctx);

 private:
  void work(uint32_t first);

  const uint32_t stride_;  // the number of workers
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  void (*run_)(void *, uint32_t) = nullptr;
  void *ctx_ = nullptr;
  uint64_t request_ = 0;   // requests made so far
  uint32_t count_ = 0;     // tasks of the latest request
  uint32_t finished_ = 0;  // of those, the tasks that returned
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace clh
