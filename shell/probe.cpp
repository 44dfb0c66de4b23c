// Our private probe extension: what tests, the stress program and the
// benchmarks may see of an instance.
#include "model/amp.h"
#include "params/laws.h"
#include "shell/core_editor.h"
#include "shell/u76plugin.h"

namespace {

// Field-for-field copy, in the order of u76_probe_setting.
u76_probe_setting_t settingOf(const u76::Setting &s) {
  return {s.input,    s.output, s.attack, s.release, s.ratio,
          s.varRatio, s.hpfOn,  s.hpfPos, s.taper,   s.key};
}

void CLAP_ABI pr_meters(const clap_plugin_t *plugin, u76_probe_meters_t *out) {
  const Plugin &p = *self(plugin);
  *out = {p.inPeak.load(),   p.inPeakReset.load(), p.grMeter1.load(), p.grMeter2.load(),
          p.outLevel.load(), p.cpuLoad.load(),     p.idle.load(),     p.inClamped.load()};
}

void CLAP_ABI pr_history(const clap_plugin_t *plugin, u76_probe_history_t *out) {
  Plugin &p = *self(plugin);
  // Blocks for as long as hold_history holds the lock.
  std::lock_guard<std::mutex> lock(p.histMutex);
  *out = {uint32_t(p.grHist1.size()), uint32_t(p.grHist2.size()),
          p.grHist1.empty() ? 0.0 : p.grHist1.back()};
}

void CLAP_ABI pr_hold_history(const clap_plugin_t *plugin, bool hold) {
  Plugin &p = *self(plugin);
  // A release must come from the thread that took the lock, and one thread must not take it twice,
  // since std::mutex allows neither.
  if (hold)
    p.histMutex.lock();
  else
    p.histMutex.unlock();
}

void CLAP_ABI pr_audio(const clap_plugin_t *plugin, u76_probe_audio_t *out) {
  const Plugin &p = *self(plugin);
  *out = {p.fadeDir, p.switchFade, p.rightCopies, p.rightStale,
          law::on(p.applied[pid::STEREO_LINK])};
}

void CLAP_ABI pr_rebuilds(const clap_plugin_t *plugin, u76_probe_rebuilds_t *out) {
  const Plugin &p = *self(plugin);
  *out = {p.rebuildRequests.load(),   p.rebuildStarts.load(), p.adoptions.load(),
          p.rebuildPending.load(),    p.workerBusy.load(),    p.handoff.load() != nullptr,
          p.retired.load() != nullptr};
}

bool CLAP_ABI pr_worker_thread(const clap_plugin_t *plugin) {
  return self(plugin)->worker.joinable();
}

bool CLAP_ABI pr_setting(const clap_plugin_t *plugin, int32_t which, int32_t stage,
                         u76_probe_setting_t *out) {
  const Plugin &p = *self(plugin);
  // SETTLED reads settledAmp and any other value reads ampL; below, TARGET selects the targets and
  // every other value selects the circuit's setting.
  const u76::Amp *amp = which == U76_PROBE_SETTLED ? p.settledAmp : p.ampL;
  if (!amp || stage < 0 || stage > 1) return false;
  *out = settingOf(which == U76_PROBE_TARGET ? amp->targets[stage] : amp->cores[stage].setting);
  return true;
}

bool CLAP_ABI pr_mix(const clap_plugin_t *plugin, u76_probe_mix_t *out) {
  const u76::Amp *amp = self(plugin)->ampL;
  // Reports only the left amplifier, which is null while inactive.
  if (!amp) return false;
  *out = {amp->inScale, amp->dryTarget, amp->stack, amp->factor()};
  return true;
}

void CLAP_ABI pr_restart_peak(const clap_plugin_t *plugin) { restartPeak(*self(plugin)); }

// Zero makes the next process call see no earlier block end to measure a pause from.
void CLAP_ABI pr_forget_pause(const clap_plugin_t *plugin) { self(plugin)->lastProcessEnd = 0; }

}  // namespace

// Order follows the fields of u76_plugin_probe_t.
const u76_plugin_probe_t EXT_PROBE = {pr_meters,       pr_history,       pr_hold_history, pr_audio,
                                      pr_rebuilds,     pr_worker_thread, pr_setting,      pr_mix,
                                      pr_restart_peak, pr_forget_pause};
