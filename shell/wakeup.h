#pragma once
// A counting wake-up that the audio thread posts and a worker thread sleeps
// on. Posting takes no lock and never blocks: it bumps a counter and, when the
// worker sleeps, wakes it.

#include <semaphore.h>

#include <cerrno>

class Wakeup {
 public:
  Wakeup() { sem_init(&sem_, 0, 0); }
  ~Wakeup() { sem_destroy(&sem_); }
  Wakeup(const Wakeup &) = delete;
  Wakeup &operator=(const Wakeup &) = delete;

  void post() { sem_post(&sem_); }
  void wait() {
    while (sem_wait(&sem_) != 0 && errno == EINTR) {
    }
  }

 private:
  sem_t sem_;
};
