// The X error trap: errors on registered connections are swallowed and counted,
// everything else reaches the handler that was installed before.
#include "fixture.h"

namespace {

int hostErrors = 0;
int hostHandler(Display *, XErrorEvent *) {
  ++hostErrors;
  return 0;
}
int otherErrors = 0;
int otherHandler(Display *, XErrorEvent *) {
  ++otherErrors;
  return 0;
}

// A request that fails with BadWindow.
void badRequest(Display *d) { XMapWindow(d, 0x3ffffff); }

class TrapTest : public XTest {
 protected:
  void SetUp() override {
    XTest::SetUp();
    hostErrors = otherErrors = 0;
    // hostHandler plays the host's own handler; TearDown puts back the previous one before the
    // base fixture closes the connections.
    saved = XSetErrorHandler(hostHandler);
  }
  void TearDown() override {
    XSetErrorHandler(saved);
    XTest::TearDown();
  }
  XErrorHandler saved = nullptr;
};

TEST_F(TrapTest, SwallowsErrorsOfRegisteredConnectionOnly) {
  int before = kmx::reg().count.load();
  {
    kmx::Guard guard;
    badRequest(editorDpy);
    badRequest(host);
    XSync(host, False);
  }
  // Only the editor connection's error is counted by the trap; the host's error must be passed
  // through to hostHandler.
  EXPECT_EQ(kmx::reg().count.load(), before + 1);
  EXPECT_EQ(hostErrors, 1) << "the host's error must reach the host's handler";
  EXPECT_EQ(kmx::depth(), 0);
  // XSetErrorHandler returns the handler it replaces, so getting hostHandler back proves the guard
  // restored it on exit.
  EXPECT_EQ(XSetErrorHandler(hostHandler), hostHandler) << "host handler reinstalled";
  badRequest(host);
  XSync(host, False);
  EXPECT_EQ(hostErrors, 2);
}

TEST_F(TrapTest, NestedGuardsKeepTheOuterHandler) {
  {
    kmx::Guard outer;
    {
      kmx::Guard inner;
      EXPECT_EQ(kmx::depth(), 2);
      badRequest(editorDpy);
    }
    // Leaving the inner guard must not drop the trap while the outer guard is still open.
    EXPECT_EQ(XSetErrorHandler(kmx::onError), kmx::onError)
        << "still trapping inside the outer guard";
    badRequest(host);
    XSync(host, False);
    EXPECT_EQ(hostErrors, 1);
  }
  EXPECT_EQ(XSetErrorHandler(hostHandler), hostHandler);
}

TEST_F(TrapTest, HandlerInstalledDuringGuardIsKept) {
  {
    kmx::Guard guard;
    XSetErrorHandler(otherHandler);
  }
  EXPECT_EQ(XSetErrorHandler(hostHandler), otherHandler);
  // A handler installed while the guard is open replaces the one the guard saved, and the guard
  // keeps it.
  EXPECT_EQ(kmx::prevH(), nullptr);
}

TEST_F(TrapTest, ErrorsAfterUnregisteringGoToTheHost) {
  kmx::unwatch(editorDpy);
  {
    kmx::Guard guard;
    badRequest(editorDpy);
    XSync(editorDpy, False);
  }
  // Watching again keeps TearDown's unwatch paired with this watch.
  kmx::watch(editorDpy);
  EXPECT_EQ(hostErrors, 1);
}

}  // namespace
