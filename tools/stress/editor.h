#pragma once
// Opens and closes the plug-in editors of the stress run inside host windows
// on an X display, and drives their timers, all on the main thread.

#include "tools/stress/checkhost.h"
#include "tools/stress/lane.h"

#include <cstdint>
#include <random>
#include <vector>

typedef struct _XDisplay Display;

namespace stress {

class Editors {
 public:
  // Connects to $DISPLAY; without one, ok() is false and nothing happens.
  Editors(size_t lanes, Faults &faults);
  ~Editors();
  Editors(const Editors &) = delete;
  Editors &operator=(const Editors &) = delete;

  bool ok() const { return display_ != nullptr; }
  // Opens or closes editors whose time has come and fires the timers of open ones.
  void step(std::vector<Lane *> &lanes, std::mt19937_64 &rng, double now);
  // Closes every open editor.
  void closeAll(std::vector<Lane *> &lanes);
  uint64_t cycles = 0;
  uint64_t ticks = 0;

 private:
  bool open(Lane &lane, size_t i);
  void close(Lane &lane, size_t i);

  Faults &faults_;
  Display *display_ = nullptr;
  std::vector<unsigned long> parents_;
  std::vector<bool> open_;
  std::vector<double> due_;
};

}  // namespace stress
