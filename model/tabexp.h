#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace u76 {

constexpr int EXP_TABLE_BITS = 7;
constexpr int EXP_TABLE_SIZE = 1 << EXP_TABLE_BITS;
extern const double EXP_HI[EXP_TABLE_SIZE];
extern const double EXP_TAIL[EXP_TABLE_SIZE];

// exp(x) as accurate as libm's (within about 0.51 units in the last place), but
// inline and without libm's error handling: the device functions call it about
// 70 times per sample. x = (k + i/128)·ln 2 + r with |r| <= ln 2/256, so
// exp(x) = 2^k · 2^(i/128) · e^r, with e^r from its Taylor series to r^5 (the
// next term is below 1e-18 relative) and the table entry's rounding error folded
// into the last addition. Below -660 that addition's smaller part could be a
// denormal, which flush-to-zero would drop; such arguments (and NaN) go to
// std::exp, except those where it can only return +0.
inline double tabExp(double x) {
  if (!(x >= -660.0 && x <= 709.0)) return x < -746 ? 0.0 : std::exp(x);
  constexpr double INV_STEP = 0x1.71547652b82fep+7;  // 128 / ln 2
  // ln 2/128 in two parts; the first has 36 bits, so k times it is exact.
  constexpr double STEP_HI = 0x1.62e42fefa0000p-8;
  constexpr double STEP_LO = 0x1.cf79abc9e3b3ap-47;
  constexpr double ROUND = 0x1.8p52;  // adding it rounds to an integer
  const double k = (x * INV_STEP + ROUND) - ROUND;
  const double r = (x - k * STEP_HI) - k * STEP_LO;
  const std::int64_t ki = static_cast<std::int64_t>(k);
  const int i = static_cast<int>(ki & (EXP_TABLE_SIZE - 1));
  const std::int64_t e = (ki - i) / EXP_TABLE_SIZE;
  const double poly = r + r * r * (0.5 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120))));
  std::uint64_t bits;
  std::memcpy(&bits, &EXP_HI[i], sizeof bits);
  bits += static_cast<std::uint64_t>(e) << 52;  // times 2^e, exact in this range
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return scale + scale * (EXP_TAIL[i] + poly);
}

}  // namespace u76
