/*
 * Draws an nk interface in a window, driven by the events of the refresh service. Thread entry
 * runs startRendering(), each process event refreshFrame(), and thread exit stopRendering(). The
 * flag up_ joins them: it takes the result of the last setup step, and no frame is drawn while it
 * is false.
 */
#include "graphics/Display.h"

#include <algorithm>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "std/platform/window_layer.h"

namespace {

NodeFactory::Registration<Display> display_registration("display");

VTree refresh_tree(Display* display) {
  VTree tree = member::tree(display, "refresh").set("rate/value", "60").set("hidden", "false");
  // Attached before the service is built, so that it subscribes them at
  // construction.
  tree.events().get(EVENT_CONTEXT_THREAD_ENTERED).connect([display] { display->startRendering(); });
  tree.events().get(EVENT_CONTEXT_THREAD_EXITED).connect([display] { display->stopRendering(); });
  tree.events().get(Service::EVENT_PROCESS).connect([display] { display->refreshFrame(); });
  return tree;
}

}  // namespace

Display::Display(const VTree& tree)
    : Component(tree),
      driver(member::tree(this, "driver").set("hidden", "true")),
      opengl(member::tree(this, "opengl").set("hidden", "true")),
      nk(member::tree(&opengl, "nk").set("hidden", "true")),
      hid(member::tree(this, "hid").set("hidden", "true")),
      refresh(refresh_tree(this)),
      enable_audio(member::tree(this, "enable_audio").set("value", "false").set("hidden", "true")),
      lastCycle_(Clock::now()) {}

Display::~Display() {
  // The refresh thread draws with the members: it ends before they go.
  refresh.Context::stop();
  refresh.join();
}

void Display::startRendering() {
  running_ = true;
  lastCycle_ = Clock::now();
  // Each step builds on the one before, and the first failure returns before up_ is assigned.
  if (!driver.ensureServer() || !driver.createContext() || !driver.createWindow()) return;
  opengl.init(driver.window());
  up_ = nk.initGL();
}

void Display::refreshFrame(Clock::time_point now) {
  // After a stall dt is cut to kMaxTimeStep, yet lastCycle_ still moves to now, so the time cut
  // off is not made up later.
  const double dt = std::min(std::chrono::duration<double>(now - lastCycle_).count(), kMaxTimeStep);
  running_ = true;
  lastCycle_ = now;
  window_layer::process_events(driver.window());
  // Events are taken before up_ is tested, so they are consumed even when nothing can be drawn.
  std::deque<NKComponent::InputEvent> events = hid.takeEvents();
  const bool input = nk.processInput(events);
  if (!up_) return;
  if (input || nk.isRedrawDue(now)) {
    nk.render(dt, now);
    lastTimeStep_ = dt;
    ++frames_;
  }
}

void Display::stopRendering() {
  // The opengl part goes before the driver whose window it was set up with.
  opengl.destroy();
  driver.destroy();
  nk.release();
  up_ = false;
}
