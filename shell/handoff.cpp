#include "shell/u76plugin.h"

// No amplifier is built yet, so there is nothing to delete or hand over.
void freeAmps(Plugin &p) {
  p.ampL = nullptr;
  p.ampR = nullptr;
  p.settledAmp = nullptr;
}

void Plugin::joinWorker() {
  std::lock_guard<std::mutex> lock(workerMutex);
  cancelBuild = true;
  if (worker.joinable()) worker.join();
  cancelBuild = false;
  workerBusy = false;
  switchFade = false;
  fadeLen = 0;
  fadePos = 0;
  fadeDir = 0;
  startWorker = false;
  rebuildPending = false;
  pendingAge = 0;
}

void ask_main(Plugin &p) {
  if (!p.mainPending.exchange(true) && p.host && p.host->request_callback)
    p.host->request_callback(p.host);
}

void CLAP_ABI pl_main(const clap_plugin_t *plugin) { self(plugin)->mainPending = false; }
