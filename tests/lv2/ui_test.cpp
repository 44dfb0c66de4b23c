// The editor as an LV2 X11 UI, embedded in a real X window of this test
// standing for the host, beside an instance lilv runs.

// gtest first: Xlib's macros (None, Bool) would rename its identifiers.
#include <gtest/gtest.h>

#include "lv2/ports.h"
#include "tests/lv2/lilvhost.h"
#include "tests/xpointer.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double RATE = 48000;
constexpr uint32_t BLOCK = 256;

// What the UI asked of the host.
struct HostSide {
  std::vector<std::pair<uint32_t, float>> writes;
  int width = 0;
  int height = 0;
};

void write(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol,
           const void *buffer) {
  ASSERT_EQ(size, sizeof(float));
  ASSERT_EQ(protocol, 0u);
  static_cast<HostSide *>(controller)
      ->writes.push_back({port, *static_cast<const float *>(buffer)});
}

int resize(LV2UI_Feature_Handle handle, int width, int height) {
  static_cast<HostSide *>(handle)->width = width;
  static_cast<HostSide *>(handle)->height = height;
  return 0;
}

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lv.ok());
    lv.activate();
    lv.run(BLOCK);
    // The same copy of the module as lilv's instance uses; kept loaded for
    // the program's life, as hosts keep plug-in modules (the editor's
    // libraries keep caches that must stay where the leak checker knows them).
    static void *const module = dlopen(U76_LV2_BUNDLE "/orvane76_lv2.so", RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(module, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    desc = entry(0);
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(desc->URI, lv2::URI_UI);
    EXPECT_EQ(entry(1), nullptr);
    x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr) << "no X display (run under Xvfb)";
    hostWin = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1400, 900, 0, 0, 0);
    XMapWindow(x, hostWin);
    XSync(x, False);
  }
  void TearDown() override {
    if (x) XCloseDisplay(x);
    lv.deactivate();
  }

  LV2UI_Handle open(bool withInstance, LV2UI_Widget &widget) {
    parentFeature = {LV2_UI__parent, reinterpret_cast<void *>(hostWin)};
    instanceFeature = {LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(lv.lilv())};
    resizeFeature = {LV2_UI__resize, &resizer};
    idleFeature = {LV2_UI__idleInterface, nullptr};
    const LV2_Feature *features[] = {&parentFeature, withInstance ? &instanceFeature : &idleFeature,
                                     &resizeFeature, &idleFeature, nullptr};
    return desc->instantiate(desc, lv2::URI_STEREO, U76_LV2_BUNDLE, write, &host, &widget,
                             features);
  }

  int idle(LV2UI_Handle ui) {
    auto idle =
        static_cast<const LV2UI_Idle_Interface *>(desc->extension_data(LV2_UI__idleInterface));
    return idle ? idle->idle(ui) : -1;
  }

  std::vector<Window> children() {
    XSync(x, False);
    Window root, parent, *list = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(x, hostWin, &root, &parent, &list, &n))
      for (unsigned i = 0; i < n; ++i) out.push_back(list[i]);
    if (list) XFree(list);
    return out;
  }

  void send(Window w, int type, int px, int py, unsigned button, Time time) {
    sendPointer(x, w, type, px, py, button, time);
  }

  lvh::Instance lv{lv2::URI_STEREO, RATE, BLOCK};
  const LV2UI_Descriptor *desc = nullptr;
  Display *x = nullptr;
  Window hostWin = 0;
  HostSide host;
  LV2UI_Resize resizer{&host, resize};
  LV2_Feature parentFeature{}, instanceFeature{}, resizeFeature{}, idleFeature{};
};

TEST_F(UiTest, EmbedsTheEditorAtItsSizeAndRemovesItAgain) {
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle ui = open(true, widget);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(children(), std::vector<Window>{Window(reinterpret_cast<uintptr_t>(widget))});
  EXPECT_EQ(host.width, 1200);
  EXPECT_GT(host.height, 0);
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(x, Window(reinterpret_cast<uintptr_t>(widget)), &a));
  EXPECT_EQ(a.width, host.width);
  EXPECT_EQ(a.height, host.height);
  EXPECT_EQ(idle(ui), 0);
  EXPECT_TRUE(host.writes.empty()) << "nothing changed, nothing to tell";
  desc->cleanup(ui);
  EXPECT_TRUE(children().empty());
}

// Without instance access the UI cannot reach the plug-in and says so.
TEST_F(UiTest, NeedsInstanceAccess) {
  LV2UI_Widget widget = nullptr;
  EXPECT_EQ(open(false, widget), nullptr);
  EXPECT_TRUE(children().empty());
}

// A drag on the editor's Input knob changes the instance at once and reaches
// the host's port through the UI's write function, once per value.
TEST_F(UiTest, EditorChangesReachTheHostPorts) {
  LV2UI_Widget widget = nullptr;
  LV2UI_Handle ui = open(true, widget);
  ASSERT_NE(ui, nullptr);
  idle(ui);
  const Window c = Window(reinterpret_cast<uintptr_t>(widget));
  const int kx = 252, ky = 107;  // INPUT at width 1200
  send(c, ButtonPress, kx, ky, Button1, 1000);
  send(c, MotionNotify, kx, ky - 15, 0, 0);
  idle(ui);
  send(c, ButtonRelease, kx, ky - 15, Button1, 1300);
  idle(ui);
  idle(ui);
  const std::vector<std::pair<uint32_t, float>> want = {{uint32_t(pid::INPUT), 3.0f}};
  EXPECT_EQ(host.writes, want);
  // The host passes the value on to the port, as hosts do; the state holds it.
  lv.control(pid::INPUT) = host.writes.back().second;
  lv.run(BLOCK);
  EXPECT_EQ(lv.stateText().rfind("0=3\n", 0), 0u) << "the state starts with Input's line";
  desc->cleanup(ui);
}

}  // namespace
