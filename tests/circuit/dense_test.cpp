#include "circuit/dense.h"
#include "circuit/simd.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Small integers keep every product and sum exact, so any order of the additions
// and fused multiply-adds must give the plain loop's result to the bit.
TEST(Dense, AddRowsAddsTheListedRowsInAnyGrouping) {
  for (int cols = 1; cols <= 9; ++cols)
    for (int count = 0; count <= 9; ++count) {
      SCOPED_TRACE(testing::Message() << cols << " columns, " << count << " rows");
      const int rowsInM = 10;
      std::vector<double> m(std::size_t(rowsInM * cols));
      for (std::size_t e = 0; e < m.size(); ++e) m[e] = double(int(e * 7 % 23) - 11);
      std::vector<int> rows;
      std::vector<double> d;
      for (int c = 0; c < count; ++c) {
        rows.push_back((3 * c + 5) % rowsInM);  // out of order
        d.push_back(double(c % 5) - 2.0);
      }
      std::vector<double> q(std::size_t(cols) + 3, 1.0), want = q;
      for (int c = 0; c < count; ++c)
        for (int k = 0; k < cols; ++k)
          want[std::size_t(k)] +=
              d[std::size_t(c)] * m[std::size_t(rows[std::size_t(c)] * cols + k)];
      dk::addRows(m.data(), cols, rows.data(), d.data(), count, q.data());
      EXPECT_EQ(q, want);  // the entries past cols stay untouched
    }
}

TEST(Dense, ProductOfEveryShapeIsThePlainOne) {
  for (int rows = 1; rows <= 40; ++rows)
    for (int cols = 0; cols <= 9; ++cols) {
      SCOPED_TRACE(testing::Message() << rows << " x " << cols);
      const int ld = dk::padded(rows);
      std::vector<double> m(std::size_t(ld * cols), 0.0);
      std::vector<double> x(static_cast<std::size_t>(cols));
      for (int c = 0; c < cols; ++c) {
        x[std::size_t(c)] = double(c % 7) - 3.0;
        for (int r = 0; r < rows; ++r)
          m[std::size_t(c * ld + r)] = double((r * 5 + c * 3) % 17) - 8.0;
      }
      std::vector<double> y(std::size_t(rows) + 4, 99.0), want = y;
      for (int r = 0; r < rows; ++r) {
        double sum = 0.0;
        for (int c = 0; c < cols; ++c) sum += m[std::size_t(c * ld + r)] * x[std::size_t(c)];
        want[std::size_t(r)] = sum;
      }
      dk::denseProduct(m.data(), rows, cols, x.data(), y.data());
      EXPECT_EQ(y, want);  // the entries past rows stay untouched
    }
}

// Each vector of the pair product must get exactly the single product's
// rounding: random entries, every shape up to 40 rows, nothing written past rows.
TEST(Dense, PairProductIsEachSingleProduct) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (int rows = 1; rows <= 40; ++rows)
    for (int cols = 0; cols <= 9; ++cols) {
      SCOPED_TRACE(testing::Message() << rows << " x " << cols);
      const int ld = dk::padded(rows);
      std::vector<double> m(std::size_t(ld * cols));
      std::vector<double> x0(std::size_t(cols) + 1), x1(std::size_t(cols) + 1);
      for (double &e : m) e = d(rng);
      for (int c = 0; c < cols; ++c) {
        x0[std::size_t(c)] = d(rng);
        x1[std::size_t(c)] = d(rng);
      }
      std::vector<double> want0(std::size_t(rows) + 4, 99.0), want1 = want0, y0 = want0, y1 = want0;
      dk::denseProduct(m.data(), rows, cols, x0.data(), want0.data());
      dk::denseProduct(m.data(), rows, cols, x1.data(), want1.data());
      dk::denseProductPair(m.data(), rows, cols, x0.data(), x1.data(), y0.data(), y1.data());
      EXPECT_EQ(y0, want0);
      EXPECT_EQ(y1, want1);
    }
}

// Each target vector of the pair row update must get exactly what addRows
// gives it: random entries, 0 to 9 rows in any order, 1 to 9 columns.
TEST(Dense, PairRowUpdateIsEachSingleUpdate) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  constexpr int ROWS = 9;
  for (int count = 0; count <= ROWS; ++count)
    for (int cols = 1; cols <= 9; ++cols) {
      SCOPED_TRACE(testing::Message() << count << " rows, " << cols << " columns");
      std::vector<double> m(std::size_t(ROWS * cols));
      for (double &e : m) e = d(rng);
      std::vector<int> rows(ROWS);
      for (int r = 0; r < ROWS; ++r) rows[std::size_t(r)] = (r * 4 + 3) % ROWS;
      std::vector<double> d0(ROWS), d1(ROWS);
      std::vector<double> q0(std::size_t(cols) + 4), q1(std::size_t(cols) + 4);
      for (std::vector<double> *v : {&d0, &d1, &q0, &q1})
        for (double &x : *v) x = d(rng);
      std::vector<double> want0 = q0, want1 = q1;
      dk::addRows(m.data(), cols, rows.data(), d0.data(), count, want0.data());
      dk::addRows(m.data(), cols, rows.data(), d1.data(), count, want1.data());
      dk::addRowsPair(m.data(), cols, rows.data(), d0.data(), d1.data(), count, q0.data(),
                      q1.data());
      EXPECT_EQ(q0, want0);
      EXPECT_EQ(q1, want1);
    }
}

}  // namespace
