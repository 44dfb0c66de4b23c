/*
 * Drives a CLAP plug-in instance as an offline host: startPlugin negotiates port channels,
 * activates and starts processing; renderAudio then pushes silent preroll, the input file and a
 * silent tail through fixed-size blocks, writing output with the plug-in's latency removed and
 * gathering levels and timings in RenderStats; measureSmallSignalGain feeds an instance a quiet
 * tone for the reference gain. inst.pump() serves the plug-in's main-thread requests between
 * process calls. Signal handlers only set a flag, which each loop checks before its next block.
 */
#include "tools/render/render.h"

#include "shell/clap12.h"

#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace render {

namespace {

// A volatile sig_atomic_t is the object type a signal handler may portably write; it holds the
// last signal number.
volatile std::sig_atomic_t g_interrupted = 0;

void onSignal(int signal) { g_interrupted = signal; }

// Reads the channel count of the first port in the given direction; 0 when the extension is
// missing, there is no such port, or get fails.
uint32_t portChannels(const clh::Instance &inst, bool isInput) {
  auto ports = inst.ext<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
  clap_audio_port_info_t info{};
  if (!ports || ports->count(inst.plugin(), isInput) < 1 ||
      !ports->get(inst.plugin(), 0, isInput, &info))
    return 0;
  return info.channel_count;
}

void askForChannels(const clh::Instance &inst, uint32_t channels) {
  auto cap = inst.ext<clap_plugin_configurable_audio_ports_t>(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS);
  // Falls back to the compatibility identifier of the same extension when the final one is absent.
  if (!cap)
    cap =
        inst.ext<clap_plugin_configurable_audio_ports_t>(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT);
  if (!cap) return;
  // Any count other than 1 is requested as stereo.
  const char *type = channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
  // The first input and first output port are asked for the same count and type; the request is
  // applied only as a whole and only if the plug-in accepts it, otherwise the ports stay as they
  // were.
  const clap_audio_port_configuration_request_t req[2] = {{true, 0, channels, type, nullptr},
                                                          {false, 0, channels, type, nullptr}};
  if (cap->can_apply_configuration(inst.plugin(), req, 2))
    cap->apply_configuration(inst.plugin(), req, 2);
}

// A terminal progress bar on stderr, redrawn at most ten times a second.
struct Progress {
  // Drawn only when stderr is a terminal, so redirected logs get no carriage-return lines.
  bool shown = isatty(STDERR_FILENO) == 1;
  int64_t total = 0;
  std::chrono::steady_clock::time_point last{};

  void update(int64_t done) {
    if (!shown || total <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    // An update with done at total is always drawn, so the bar ends at 100 %.
    if (now - last < std::chrono::milliseconds(100) && done < total) return;
    last = now;
    const int width = 40;
    const double part = std::min(1.0, double(done) / double(total));
    const int filled = int(part * width);
    std::fprintf(stderr, "\r[%s%s] %3d %%", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(width - filled), '.').c_str(), int(part * 100));
    std::fflush(stderr);
  }
  void clear() {
    // Overwrites the bar's 50 columns with spaces and returns to the line start.
    if (shown) std::fprintf(stderr, "\r%*s\r", 50, "");
  }
};

// Copies interleaved file frames into the input port, duplicating a mono
// file into a stereo port.
void fillInput(clh::Port &port, const float *frames, int64_t n, int fileChannels) {
  for (uint32_t c = 0; c < port.channels(); ++c) {
    float *dst = port.data32(c);
    // Port channels beyond the file's take the file's first channel: a mono file fills both
    // channels of a stereo port.
    const int src = int(c) < fileChannels ? int(c) : 0;
    for (int64_t i = 0; i < n; ++i) dst[i] = frames[i * fileChannels + src];
  }
}

// The reverse of fillInput: file channels beyond the port's take port channel 0, so a mono port's
// output fills both channels of a stereo file.
void takeOutput(clh::Port &port, float *frames, int64_t n, int fileChannels) {
  for (int c = 0; c < fileChannels; ++c) {
    const float *src = port.data32(uint32_t(c) < port.channels() ? uint32_t(c) : 0);
    for (int64_t i = 0; i < n; ++i) frames[i * fileChannels + c] = src[i];
  }
}

}  // namespace

double RenderStats::inputRmsDb() const {
  // The root mean square over all input samples, in dB; SILENCE_DB when no input was read.
  return inputSamples > 0 ? toDb(std::sqrt(inputSumSquares / double(inputSamples))) : SILENCE_DB;
}

void catchInterrupts() {
  // No SA_RESTART flag is set, so an interrupted blocking call returns with EINTR instead of
  // resuming.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

int interruption() { return g_interrupted; }

std::string startPlugin(clh::Instance &inst, int channels, double rate, uint32_t block,
                        PortLayout &layout) {
  // The request comes before reading the ports, so the counts read afterwards are those the
  // plug-in settled on.
  askForChannels(inst, uint32_t(channels));
  layout.fileChannels = channels;
  layout.inChannels = int(portChannels(inst, true));
  layout.outChannels = int(portChannels(inst, false));
  if (layout.inChannels < 1 || layout.outChannels < 1)
    return "the plug-in has no audio input or output";
  // The minimum block size is 1 frame because preroll, the file's end and the tail may end in a
  // shorter block.
  if (!inst.activate(rate, 1, block))
    return "the plug-in refused to start at " + std::to_string(int(rate)) + " Hz";
  if (!inst.startProcessing()) return "the plug-in refused to start processing";
  return "";
}

std::string renderAudio(clh::Instance &inst, const PortLayout &layout, uint32_t block, int rate,
                        SoundIn &in, SoundIn *key, SoundOut &out, int64_t tailFrames,
                        RenderStats &stats) {
  const int ch = layout.fileChannels;
  clh::Block b(uint32_t(layout.inChannels), uint32_t(layout.outChannels), block);
  std::vector<float> keyFrames;
  if (key) {
    // The sidechain bus gets the main input's channel count, and the key file is mapped onto it by
    // fillInput like the main input.
    b.addKey(uint32_t(layout.inChannels));
    keyFrames.resize(size_t(block) * size_t(key->channels()));
  }
  std::vector<float> inFrames(size_t(block) * size_t(ch));
  std::vector<float> outFrames(size_t(block) * size_t(ch));
  Progress progress;
  progress.total = in.frames() + tailFrames;
  int64_t done = 0;
  // Silence before the input, not written: the plug-in's output comes up
  // from reset over the first tens of milliseconds, which would otherwise
  // cut into the start of the file.
  std::fill(inFrames.begin(), inFrames.end(), 0.0f);
  fillInput(b.in, inFrames.data(), block, ch);
  // At 48000 Hz a quarter second is 12000 frames, processed in blocks with the last one cut to
  // what remains.
  const int64_t preroll = int64_t(PREROLL_SECONDS * rate);
  while (done < preroll) {
    b.frames = uint32_t(std::min<int64_t>(block, preroll - done));
    // steadyTime counts on across preroll, input and tail, so it only ever rises.
    b.steadyTime = done;
    if (inst.process(b) == CLAP_PROCESS_ERROR) return "the plug-in failed to process a block";
    inst.pump();
    done += b.frames;
  }
  // As a host compensates the plug-in's latency: its first output frames are
  // dropped and as many more frames of tail processed, so the file lines up with its input.
  const auto *latency = inst.ext<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
  // With a latency of 64 frames, the first 64 output frames are not written and the tail is
  // lengthened by 64 frames.
  int64_t skip = latency && latency->get ? int64_t(latency->get(inst.plugin())) : 0;
  int64_t tailLeft = tailFrames + skip;
  const auto started = std::chrono::steady_clock::now();
  while (!interruption()) {
    int64_t n = in.read(inFrames.data(), block);
    if (n > 0) {
      stats.inputFrames += n;
      // Only frames read from the file count toward the input RMS; tail silence does not.
      for (int64_t i = 0; i < n * ch; ++i)
        stats.inputSumSquares += double(inFrames[size_t(i)]) * inFrames[size_t(i)];
      stats.inputSamples += n * ch;
    } else {
      // Once the file is exhausted, blocks of silence are fed until tailLeft is used up; a count
      // of zero ends the loop.
      n = std::min<int64_t>(tailLeft, block);
      if (n == 0) break;
      std::fill(inFrames.begin(), inFrames.end(), 0.0f);
      tailLeft -= n;
    }
    b.frames = uint32_t(n);
    b.steadyTime = done;
    fillInput(b.in, inFrames.data(), n, ch);
    if (key) {
      // A short or failed key read leaves the rest of the key block silent, so the sidechain goes
      // quiet after the key file ends.
      const int64_t got = std::max<int64_t>(0, key->read(keyFrames.data(), n));
      std::fill(keyFrames.begin() + got * key->channels(), keyFrames.end(), 0.0f);
      fillInput(*b.key, keyFrames.data(), n, key->channels());
    }
    const double cpu0 = clh::processCpuSeconds(), own0 = clh::threadCpuSeconds();
    const double tasks0 = inst.host().slowestTasksSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (inst.process(b) == CLAP_PROCESS_ERROR) return "the plug-in failed to process a block";
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stats.processCpuSeconds += clh::processCpuSeconds() - cpu0;
    // The audio thread's own processor time plus the slowest worker task of each request, as the
    // host reports them.
    const double path = clh::threadCpuSeconds() - own0 + inst.host().slowestTasksSeconds() - tasks0;
    stats.pathSeconds += path;
    // A share is time over the audio's duration: 5 ms for a 512-frame block at 48000 Hz (10.7 ms)
    // gives about 0.47; only whole blocks count, so a short last block cannot inflate it.
    if (b.frames == block)
      stats.slowestPathShare = std::max(stats.slowestPathShare, path * rate / block);
    stats.processSeconds += took;
    if (b.frames == block && took * rate / block > stats.slowestBlockShare) {
      stats.slowestBlockShare = took * rate / block;
      stats.slowestBlockSeconds = took;
      // Position in the file, with the preroll left out.
      stats.slowestBlockAt = double(done - preroll) / rate;
    }
    inst.pump();
    takeOutput(b.out, outFrames.data(), n, ch);
    stats.in.add(inFrames.data(), n, ch);
    // Drops up to skip frames from the start of this block's output: with skip 600 and blocks of
    // 512, the first block writes nothing and the second writes its last 424 frames.
    const int64_t dropped = std::min(skip, n);
    skip -= dropped;
    const float *kept = outFrames.data() + dropped * ch;
    stats.out.add(kept, n - dropped, ch);
    std::string err = out.write(kept, n - dropped);
    if (!err.empty()) return err;
    done += n;
    progress.update(done);
  }
  progress.clear();
  // An interrupted render returns before the levels are finished, so stats stay partial.
  if (interruption()) return "interrupted";
  stats.in.finish();
  stats.out.finish();
  stats.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  stats.poolRequests = inst.host().execRequests();
  stats.poolTasks = inst.host().tasksOffAudio();
  // The tail actually processed; clamped at 0 because tailLeft also holds the latency frames,
  // which can leave it above tailFrames.
  stats.tailFrames = std::max<int64_t>(0, tailFrames - tailLeft);
  return "";
}

void measureSmallSignalGain(clh::Instance &inst, const PortLayout &layout, uint32_t block, int rate,
                            RenderStats &stats) {
  clh::Block b(uint32_t(layout.inChannels), uint32_t(layout.outChannels), block);
  int64_t done = 0;
  // The small-signal gain: a 1 kHz tone 40 dB below the input's peak, held
  // until the circuit has settled on it (its gain, measured in 50 ms windows,
  // moved less than 0.1 dB over the last half second) or for at most 5 s.
  const double amplitude = stats.in.peak * 0.01;
  const int64_t window = rate / 20;
  double sumIn = 0, sumOut = 0;
  std::vector<double> gains;
  bool steady = false;
  int64_t inWindow = 0, pos = 0;
  while (pos < 5 * int64_t(rate) && amplitude > 0 && !steady && !interruption()) {
    // Blocks are cut so each ends on a window boundary: rate/20 is 50 ms, 2400 frames at 48000 Hz,
    // split as 512, 512, 512, 512 and 352.
    const int64_t n = std::min<int64_t>(block, window - inWindow);
    b.frames = uint32_t(n);
    b.steadyTime = done;
    for (int64_t i = 0; i < n; ++i) {
      const double x = amplitude * std::sin(2 * M_PI * 1000.0 * double(pos + i) / rate);
      // Every input channel gets the same tone, and pos keeps its phase continuous across blocks.
      for (uint32_t c = 0; c < b.in.channels(); ++c) b.in.data32(c)[i] = float(x);
    }
    // A processing error ends the measurement, leaving the last gain measured, if any.
    if (inst.process(b) == CLAP_PROCESS_ERROR) break;
    inst.pump();
    for (int64_t i = 0; i < n; ++i) {
      for (uint32_t c = 0; c < b.out.channels(); ++c)
        sumOut += double(b.out.data32(c)[i]) * b.out.data32(c)[i];
      for (uint32_t c = 0; c < b.in.channels(); ++c)
        sumIn += double(b.in.data32(c)[i]) * b.in.data32(c)[i];
    }
    done += n;
    pos += n;
    inWindow += n;
    if (inWindow < window) continue;
    // The sums are not divided by the window's frame count; it is the same for input and output,
    // so it cancels in the ratio.
    const double inRms = std::sqrt(sumIn / b.in.channels()),
                 outRms = std::sqrt(sumOut / b.out.channels());
    sumIn = sumOut = 0;
    inWindow = 0;
    // A silent window (the plug-in coming back from a pause) is no measurement.
    if (!(inRms > 0 && outRms > 0 && std::isfinite(outRms))) continue;
    const double gain = 20 * std::log10(outRms / inRms);
    gains.push_back(gain);
    // Steady when the newest gain is within 0.1 dB of the one ten windows (half a second) earlier,
    // which needs at least 11 windows.
    steady = gains.size() > 10 && std::fabs(gain - gains[gains.size() - 11]) < 0.1;
    stats.gainKnown = true;
    // The latest window's gain is kept, whether the loop ends as steady or at the 5 s limit.
    stats.smallSignalGainDb = gain;
  }
}

}  // namespace render
