#pragma once

#include <cstddef>
#include <vector>

namespace dk {

// Dense matrix stored row by row: element (i, j) at a[i * cols + j].
struct Mat {
  int rows = 0;
  int cols = 0;
  std::vector<double> a;

  Mat() = default;
  Mat(int r, int c) : rows(r), cols(c), a(std::size_t(r) * std::size_t(c), 0.0) {}

  // An r x c zero matrix in the storage already held: no allocation when it fits.
  void resize(int r, int c) {
    rows = r;
    cols = c;
    a.assign(std::size_t(r) * std::size_t(c), 0.0);
  }

  double &operator()(int i, int j) {
    return a[std::size_t(i) * std::size_t(cols) + std::size_t(j)];
  }
  double operator()(int i, int j) const {
    return a[std::size_t(i) * std::size_t(cols) + std::size_t(j)];
  }
};

}  // namespace dk
