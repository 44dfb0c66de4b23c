// The editor as an LV2 X11 UI: the host embeds the editor's window and calls
// its idle function; the UI reaches the plug-in instance directly (instance
// access) and tells the host of every value the editor changes, so the
// host's ports, automation and saved sessions follow the editor.

#include "lv2/ports.h"
#include "lv2/shell.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <array>
#include <cstring>
#include <new>

namespace {

struct Lv2Ui {
  core::Instance *core = nullptr;
  LV2UI_Write_Function write = nullptr;
  LV2UI_Controller controller = nullptr;
  // The value of each parameter the host was last told of.
  std::array<double, PARAM_COUNT> told{};
};

LV2UI_Handle instantiate(const LV2UI_Descriptor *, const char *, const char *,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget *widget, const LV2_Feature *const *features) {
  const void *parent = lv2::feature(features, LV2_UI__parent);
  const void *instance = lv2::feature(features, LV2_INSTANCE_ACCESS_URI);
  if (!parent || !instance || !write) return nullptr;
  Lv2Ui *ui = new (std::nothrow) Lv2Ui();
  if (!ui) return nullptr;
  ui->core = &lv2::coreOf(const_cast<void *>(instance));
  ui->write = write;
  ui->controller = controller;
  for (int id = 0; id < PARAM_COUNT; ++id) ui->told[id] = core::value(*ui->core, id);
  uint32_t width = 0, height = 0;
  const uintptr_t window = core::openEditor(*ui->core, uintptr_t(parent), width, height);
  if (!window) {
    delete ui;
    return nullptr;
  }
  if (auto resize = static_cast<const LV2UI_Resize *>(lv2::feature(features, LV2_UI__resize)))
    resize->ui_resize(resize->handle, int(width), int(height));
  *widget = reinterpret_cast<LV2UI_Widget>(window);
  return ui;
}

void cleanup(LV2UI_Handle handle) {
  Lv2Ui *ui = static_cast<Lv2Ui *>(handle);
  core::closeEditor(*ui->core);
  delete ui;
}

// The editor reads the instance itself; the ports' values reach it from there.
void port_event(LV2UI_Handle, uint32_t, uint32_t, uint32_t, const void *) {}

int idle(LV2UI_Handle handle) {
  Lv2Ui &ui = *static_cast<Lv2Ui *>(handle);
  core::editorIdle(*ui.core);
  for (int id = 0; id < PARAM_COUNT; ++id) {
    const double v = core::value(*ui.core, id);
    if (v == ui.told[id]) continue;
    ui.told[id] = v;
    const float port = float(v);
    ui.write(ui.controller, uint32_t(id), sizeof port, 0, &port);
  }
  return 0;
}

const LV2UI_Idle_Interface IDLE = {idle};

const void *extension_data(const char *uri) {
  return std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &IDLE : nullptr;
}

const LV2UI_Descriptor UI = {lv2::URI_UI, instantiate, cleanup, port_event, extension_data};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor *lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &UI : nullptr;
}
