#pragma once
// Worker threads of the host's own, for the tasks a plug-in asks it to run:
// started once, they sleep between requests; a request allocates nothing.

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
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  void (*run_)(void *, uint32_t) = nullptr;
  void *ctx_ = nullptr;
  uint32_t count_ = 0;     // tasks of the current request
  uint32_t next_ = 0;      // the next task a worker takes
  uint32_t finished_ = 0;  // tasks that returned
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace clh
