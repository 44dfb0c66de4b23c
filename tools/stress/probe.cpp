/*
 * Reads process memory figures from Linux sources, and takes the measurements made before the
 * stress lanes start. runProbe builds three instances and reads resident memory after each
 * activation; the differences give the cost per instance and per sample rate. Then the first
 * instance times subnormal input against a sine three times, and the median ratio is kept.
 */
#include "tools/stress/probe.h"

#include "tools/stress/checkhost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace stress {

double residentMb() {
  long pages = 0, resident = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    // statm gives sizes in pages, and the second field is the resident count; 0 is reported if it
    // cannot be read.
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double heapMb() { return double(mallinfo2().uordblks) / 1048576.0; }

double peakMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // ru_maxrss is in kilobytes on Linux, hence the division by 1024.
  return double(u.ru_maxrss) / 1024.0;
}

namespace {

// Processor seconds to process half a second of audio at 32 kHz, in blocks
// of 256 (processor time, so that other work on the machine does not count).
double timeHalfSecond(chk::Rig &rig, bool subnormal) {
  rig.reset();
  const double t0 = clh::threadCpuSeconds();
  // pos runs up to 15872 in steps of 256, so 63 blocks, or 16128 frames.
  for (uint32_t pos = 0; pos < 16000; pos += 256) {
    chk::Call c(2, 2, 256, false);
    for (uint32_t ch = 0; ch < 2; ++ch)
      for (uint32_t i = 0; i < 256; ++i)
        c.in.set(ch, i,
                 subnormal ? (i % 2 ? 1e-40 : -3e-41) : 0.5 * std::sin(0.04 * (pos + i) + ch));
    c.run(rig);
  }
  return clh::threadCpuSeconds() - t0;
}

}  // namespace

Probe runProbe(const clap_plugin_factory_t *factory) {
  const char *id = factory->get_plugin_descriptor(factory, 0)->id;
  Probe p;
  const double m0 = residentMb();
  chk::Rig a(factory, id);
  a.activate(32000, 1, 4096);
  const double m1 = residentMb();
  chk::Rig b(factory, id);
  b.activate(32000, 1, 4096);
  const double m2 = residentMb();
  chk::Rig c(factory, id);
  c.activate(64000, 1, 4096);
  const double m3 = residentMb();
  p.firstInstanceMb = m1 - m0;
  p.instanceMb = m2 - m1;
  // The third instance adds both an instance and a new rate; subtracting the instance cost leaves
  // the rate's share.
  p.rateMb = (m3 - m2) - p.instanceMb;

  a.startProcessing();
  std::vector<double> ratios;
  for (int k = 0; k < 3; ++k) ratios.push_back(timeHalfSecond(a, true) / timeHalfSecond(a, false));
  std::sort(ratios.begin(), ratios.end());
  // The median of three ratios keeps one disturbed timing from setting the result.
  p.subnormalRatio = ratios[1];
  a.stopProcessing();
  return p;
}

}  // namespace stress
