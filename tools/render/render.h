#pragma once
// Runs audio through an activated plug-in instance block by block, as a host
// would, and measures what went in and came out.

#include "tools/host/clachost.h"
#include "tools/render/levels.h"
#include "tools/render/soundfile.h"

#include <cstdint>
#include <string>

namespace render {

// Channel counts of the plug-in's ports, which may differ from the file's
// when the plug-in cannot be switched to mono.
struct PortLayout {
  int fileChannels = 2;
  int inChannels = 2;
  int outChannels = 2;
};

// Sets the ports to the file's channel count where the plug-in allows it,
// activates at `rate` with blocks of up to `block` frames and starts
// processing. Returns an error text or empty.
std::string startPlugin(clh::Instance &inst, int channels, double rate, uint32_t block,
                        PortLayout &layout);

struct RenderStats {
  Levels in;
  Levels out;
  int64_t inputFrames = 0;
  int64_t tailFrames = 0;
  double inputRmsDb() const;
  double inputSumSquares = 0;  // over the input's samples only, not the tail
  int64_t inputSamples = 0;
  double wallSeconds = 0;     // wall-clock time of reading, processing and writing
  double processSeconds = 0;  // of that, the plug-in's process calls alone
  // Processor time of the process calls, the host's worker threads included.
  double processCpuSeconds = 0;
  // The plug-in's requests to the host's thread pool, and the tasks its workers ran.
  int poolRequests = 0;
  int poolTasks = 0;
  // With a pool: the audio thread's processor time in the process calls and
  // that of the slowest task of each request, which a block takes at the
  // least where every worker has a core to itself; the slowest block so.
  double pathSeconds = 0;
  double slowestPathShare = 0;
  // The slowest process call of a whole --block: its time over the audio it
  // carried, and where in the file that audio starts (seconds); share 0 when
  // no block was whole.
  double slowestBlockShare = 0;
  double slowestBlockSeconds = 0;
  double slowestBlockAt = 0;
  double smallSignalGainDb = 0;
  bool gainKnown = false;  // false when the small-signal gain could not be measured
};

constexpr double PREROLL_SECONDS = 0.25;

// Processes PREROLL_SECONDS of silence (not written), all of `in` and then
// `tailFrames` of silence into `out`, serving requested main-thread callbacks
// between blocks. Returns an error text or empty.
// A `key` file, when given, feeds the plug-in's sidechain input, silence past its end.
std::string renderAudio(clh::Instance &inst, const PortLayout &layout, uint32_t block, int rate,
                        SoundIn &in, SoundIn *key, SoundOut &out, int64_t tailFrames,
                        RenderStats &stats);

// Measures the gain of a started instance for a quiet tone, the reference
// for the gain reduction derived from the levels; the tone is not written
// anywhere. Give it an instance that has processed nothing else, so the
// figure does not depend on what was rendered. Sets gainKnown when the
// output was not silent.
void measureSmallSignalGain(clh::Instance &inst, const PortLayout &layout, uint32_t block, int rate,
                            RenderStats &stats);

// Ctrl-C, hang-up and termination stop the render at the next block instead
// of leaving a half-written file behind.
void catchInterrupts();
// The signal that asked to stop, or 0.
int interruption();

}  // namespace render
