#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace u76 {

constexpr int EXP_TABLE_BITS = 7;
constexpr int EXP_TABLE_SIZE = 1 << EXP_TABLE_BITS;
extern const double EXP_HI[EXP_TABLE_SIZE];
extern const double EXP_TAIL[EXP_TABLE_SIZE];

// exp(x) for -660 <= x <= 709, as accurate as libm's (within about 0.51 units in
// the last place), inline and without libm's error handling: the device functions
// call it about 30 times per sample. x = (k + i/128)·ln 2 + r with |r| <= ln 2/256,
// so exp(x) = 2^k · 2^(i/128) · e^r, with e^r from its Taylor series to r^5 (the
// next term is below 1e-18 relative) and the table entry's rounding error folded
// into the last addition. Below -660 that addition's smaller part could be a
// denormal, which flush-to-zero would drop. Arguments outside the range, NaN
// included, give meaningless results: callers that cannot rule them out use tabExp.
inline __attribute__((always_inline)) double tabExpInRange(double x) {
  constexpr double INV_STEP = 0x1.71547652b82fep+7;  // 128 / ln 2
  // ln 2/128 in two parts; the first has 36 bits, so k times it is exact.
  constexpr double STEP_HI = 0x1.62e42fefa0000p-8;
  constexpr double STEP_LO = 0x1.cf79abc9e3b3ap-47;
  // Adding it rounds to an integer k, which then fills the low bits of the sum's
  // mantissa in two's complement.
  constexpr double ROUND = 0x1.8p52;
  const double kr = x * INV_STEP + ROUND;
  const double k = kr - ROUND;
  const double r = (x - k * STEP_HI) - k * STEP_LO;
  std::uint64_t kBits;
  std::memcpy(&kBits, &kr, sizeof kBits);
  const unsigned i = static_cast<unsigned>(kBits) & (EXP_TABLE_SIZE - 1);
  const double poly = r + r * r * (0.5 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120))));
  std::uint64_t bits;
  std::memcpy(&bits, &EXP_HI[i], sizeof bits);
  // Times 2^((k - i)/128), exact in this range; the shift drops the sum's
  // exponent bits.
  bits += (kBits - i) << (52 - EXP_TABLE_BITS);
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return scale + scale * (EXP_TAIL[i] + poly);
}

// exp(x) for every x: tabExpInRange where it is defined; elsewhere (and NaN)
// std::exp, except where it can only return +0.
inline double tabExp(double x) {
  if (!(x >= -660.0 && x <= 709.0)) return x < -746 ? 0.0 : std::exp(x);
  return tabExpInRange(x);
}

}  // namespace u76
