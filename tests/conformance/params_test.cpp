// Parameter descriptions as a host reads them: consistent info, defaults,
// and value texts that read back to the same text.

#include "params/table.h"
#include "rig.h"

#include "shell/clap12.h"

#include <cstring>
#include <set>

namespace {

// Filling pi with 0x5A bytes beforehand means a plug-in that leaves name or module unterminated
// fails the memchr checks rather than passing on leftover zeros.
TEST_F(Conformance, ParameterInfoIsConsistent) {
  const uint32_t n = rig.params()->count(rig.plugin());
  ASSERT_GT(n, 0u);
  std::set<clap_id> ids;
  std::set<std::string> names;
  for (uint32_t i = 0; i < n; ++i) {
    clap_param_info_t pi;
    std::memset(&pi, 0x5A, sizeof pi);
    ASSERT_TRUE(rig.params()->get_info(rig.plugin(), i, &pi)) << i;
    SCOPED_TRACE(testing::Message() << "param " << pi.id);
    EXPECT_NE(pi.id, CLAP_INVALID_ID);
    EXPECT_TRUE(ids.insert(pi.id).second) << "repeated id";
    // The terminator is searched for within the fixed array before strlen and std::string touch
    // the name.
    ASSERT_NE(std::memchr(pi.name, 0, sizeof pi.name), nullptr);
    ASSERT_NE(std::memchr(pi.module, 0, sizeof pi.module), nullptr);
    EXPECT_GT(std::strlen(pi.name), 0u);
    EXPECT_TRUE(names.insert(pi.name).second) << "repeated name " << pi.name;
    EXPECT_TRUE(std::isfinite(pi.min_value) && std::isfinite(pi.max_value));
    EXPECT_LT(pi.min_value, pi.max_value);
    EXPECT_GE(pi.default_value, pi.min_value);
    EXPECT_LE(pi.default_value, pi.max_value);
    EXPECT_NE(pi.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
    // Stepped parameters must have whole-number ends and defaults, which probeValues relies on
    // when it walks every step.
    if (pi.flags & CLAP_PARAM_IS_STEPPED) {
      EXPECT_EQ(pi.min_value, std::round(pi.min_value));
      EXPECT_EQ(pi.max_value, std::round(pi.max_value));
      EXPECT_EQ(pi.default_value, std::round(pi.default_value));
    }
    if (pi.flags & CLAP_PARAM_IS_ENUM) {
      EXPECT_NE(pi.flags & CLAP_PARAM_IS_STEPPED, 0u) << "enum but not stepped";
    }
    EXPECT_EQ(pi.flags & (CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_HIDDEN), 0u);
  }
  clap_param_info_t pi{};
  // Index n is one past the last parameter, and UINT32_MAX is the far end of the index range; both
  // must be refused.
  EXPECT_FALSE(rig.params()->get_info(rig.plugin(), n, &pi));
  EXPECT_FALSE(rig.params()->get_info(rig.plugin(), UINT32_MAX, &pi));
  double v = 0;
  // get_value takes an id, and ids here run from 0 to n-1, so both n and CLAP_INVALID_ID name no
  // parameter.
  EXPECT_FALSE(rig.params()->get_value(rig.plugin(), n, &v));
  EXPECT_FALSE(rig.params()->get_value(rig.plugin(), CLAP_INVALID_ID, &v));
}

TEST_F(Conformance, FreshInstanceAndEmptyStateHoldTheDefaults) {
  const uint32_t n = rig.params()->count(rig.plugin());
  for (clap_id id = 0; id < n; ++id) EXPECT_EQ(rig.value(id), info(id).default_value) << id;
  // Moving everything to its maximum first makes the empty state's effect visible for every
  // parameter whose reset value differs from its maximum.
  for (clap_id id = 0; id < n; ++id) set(id, info(id).max_value);
  // An empty state predates every parameter: each takes the value that keeps
  // old sessions sounding as they did, the default except for the link.
  ASSERT_TRUE(rig.loadState(""));
  for (clap_id id = 0; id < n; ++id) EXPECT_EQ(rig.value(id), valueWhenAbsent(int(id))) << id;
  // Activation must leave the loaded values untouched.
  ASSERT_TRUE(rig.activate(48000, 1, 256));
  for (clap_id id = 0; id < n; ++id)
    EXPECT_EQ(rig.value(id), valueWhenAbsent(int(id))) << "after activation";
}

// Values across each range, with the ends, the default and the stepped points.
std::vector<double> probeValues(const clap_param_info_t &pi) {
  std::vector<double> v = {pi.min_value, pi.max_value, pi.default_value};
  // Adds 39 evenly spaced interior points; for a range of 0 to 1 these are 0.025, 0.05, and so on
  // up to 0.975.
  for (int k = 1; k < 40; ++k) v.push_back(pi.min_value + (pi.max_value - pi.min_value) * k / 40.0);
  if (pi.flags & CLAP_PARAM_IS_STEPPED)
    for (double s = pi.min_value; s <= pi.max_value; ++s) v.push_back(s);
  return v;
}

std::string text(const chk::Rig &rig, clap_id id, double v) {
  char buf[256];
  // With 0x7F filling the buffer, a missing terminator is detected rather than hidden by zeros
  // already there.
  std::memset(buf, 0x7F, sizeof buf);
  EXPECT_TRUE(rig.params()->value_to_text(rig.plugin(), id, v, buf, sizeof buf));
  EXPECT_NE(std::memchr(buf, 0, sizeof buf), nullptr) << "text not terminated";
  // Forcing a final zero keeps the string construction within the buffer even after the
  // expectation above has failed.
  buf[sizeof buf - 1] = 0;
  return buf;
}

// Text shown for a value reads back to a value that shows the same text; stepped
// parameters read back to the exact step.
TEST_F(Conformance, ValueTextsRoundTripForEveryParameter) {
  const uint32_t n = rig.params()->count(rig.plugin());
  for (clap_id id = 0; id < n; ++id) {
    const clap_param_info_t pi = info(id);
    for (double v : probeValues(pi)) {
      SCOPED_TRACE(testing::Message() << "param " << id << " value " << v);
      const std::string t = text(rig, id, v);
      ASSERT_FALSE(t.empty());
      // Starting from NaN means a call that reports success without writing a value fails the
      // finiteness check.
      double back = std::nan("");
      ASSERT_TRUE(rig.params()->text_to_value(rig.plugin(), id, t.c_str(), &back)) << t;
      ASSERT_TRUE(std::isfinite(back)) << t;
      // The texts are compared rather than the values, since a displayed text may round. For
      // stepped parameters, the interior probes are fractional and must read back as the rounded
      // step.
      EXPECT_EQ(text(rig, id, back), t);
      if (pi.flags & CLAP_PARAM_IS_STEPPED) {
        EXPECT_EQ(back, std::round(v)) << t;
      }
      EXPECT_GE(back, pi.min_value) << t;
      EXPECT_LE(back, pi.max_value) << t;
    }
  }
}

TEST_F(Conformance, ValueTextsRespectTheBufferSize) {
  const uint32_t n = rig.params()->count(rig.plugin());
  for (clap_id id = 0; id < n; ++id) {
    const clap_param_info_t pi = info(id);
    for (double v : {pi.min_value, pi.max_value, 1e300, -1e300, double(NAN), double(INFINITY)}) {
      // The return value is ignored here. Only the use of the buffer is checked: nothing written
      // at or past size, and a terminator within the first size bytes whenever size is above zero.
      for (uint32_t size : {0u, 1u, 2u, 5u, 9u}) {
        char buf[32];
        std::memset(buf, '#', sizeof buf);
        rig.params()->value_to_text(rig.plugin(), id, v, buf, size);
        for (uint32_t i = size; i < sizeof buf; ++i)
          ASSERT_EQ(buf[i], '#') << "param " << id << " value " << v << " size " << size;
        if (size > 0) {
          EXPECT_NE(std::memchr(buf, 0, size), nullptr) << "param " << id << " size " << size;
        }
      }
    }
  }
  char buf[16];
  // Index n is one past the last parameter id, so both conversions must fail.
  EXPECT_FALSE(rig.params()->value_to_text(rig.plugin(), n, 0, buf, sizeof buf));
  double v = 0;
  EXPECT_FALSE(rig.params()->text_to_value(rig.plugin(), n, "1", &v));
}

TEST_F(Conformance, OddTextsReadWithoutHarm) {
  const uint32_t n = rig.params()->count(rig.plugin());
  const std::string long1(100000, '9');
  const char *odd[] = {"",         " ",     "-",        "nan",    "inf",        "-inf",
                       "1e999999", "0x1p3", "\xff\xfe", "12:1:1", long1.c_str()};
  for (clap_id id = 0; id < n; ++id)
    for (const char *t : odd) {
      double v = 0;
      // The answer and the result are both left unchecked. The texts include empty, sign-only,
      // overflowing, hexadecimal, non-ASCII and 100000-digit inputs, and each call only has to
      // return.
      rig.params()->text_to_value(rig.plugin(), id, t, &v);  // any answer, no crash
      (void)v;
    }
}

}  // namespace
