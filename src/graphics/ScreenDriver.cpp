/*
 * Starts the screen server when needed and owns a windowing context and a window in it. The steps
 * build on each other: ensureServer(), then createContext(), then createWindow(), each logging and
 * returning false on failure. destroy() releases what exists, and the destructor runs it.
 */
#include "graphics/ScreenDriver.h"

#include <thread>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "std/command.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/platform/window_layer.h"

namespace {

NodeFactory::Registration<ScreenDriver> screen_driver_registration("screen_driver");

bool screen_server_up() { return filesystem::exists(device::path("/dev/screen")); }

}  // namespace

ScreenDriver::ScreenDriver(const VTree& tree)
    : Component(tree),
      config_file(member::tree(this, "config_file").set("value", "/usr/lib/graphics/am335x/graphics.conf")),
      width(member::tree(this, "width").set("value", "1024")),
      height(member::tree(this, "height").set("value", "600")) {}

ScreenDriver::~ScreenDriver() { destroy(); }

// A server that is already up is used as it is, so config_file matters only when this call does
// the starting.
bool ScreenDriver::ensureServer() {
  if (screen_server_up()) return true;
  Command line("/sbin/screen");
  line.arg("-c").quotedArg(config_file.value.get());
  window_layer::start_server(line.line());
  const auto end = std::chrono::steady_clock::now() + serverWait;
  // The device node is tested before the clock, so a server that appears during the last sleep
  // still counts.
  while (!screen_server_up()) {
    if (std::chrono::steady_clock::now() >= end) {
      LOG("Error: the screen server did not come up within ", serverWait.count(), " ms");
      return false;
    }
    std::this_thread::sleep_for(kServerPoll);
  }
  return true;
}

bool ScreenDriver::createContext() {
  if (window_layer::create_context(&context_, 8) != 0) {
    // Keeps destroy() from releasing a context that was never made.
    context_ = nullptr;
    LOG("Error: ", logging::errno_text(), " Failed to create screen context");
    return false;
  }
  return true;
}

// `values` must point to as many ints as the property takes, such as one for the usage and two for
// the size.
bool ScreenDriver::setWindowProperty(int property, const int* values) {
  if (window_layer::set_window_property_iv(window_, property, values) != 0) {
    LOG("Error: ", logging::errno_text(), " Failed to set window paramter ", property);
    return false;
  }
  return true;
}

bool ScreenDriver::createWindow() {
  if (window_layer::create_window(&window_, context_) != 0) {
    window_ = nullptr;
    LOG("Error: ", logging::errno_text(), " Failed to create screen window");
    return false;
  }
  const Vertex* owner = getParent() ? getParent() : this;
  window_layer::set_window_title(window_, owner->getPath());
  size[0] = width.value.get();
  size[1] = height.value.get();
  // A refused property is logged and the others are still set. The buffers come last because they
  // are allocated from these settings.
  setWindowProperty(window_layer::kUsage, &usage);
  setWindowProperty(window_layer::kFormat, &format);
  setWindowProperty(window_layer::kSwapInterval, &swap_interval);
  setWindowProperty(window_layer::kSize, size);
  setWindowProperty(window_layer::kPosition, position);
  if (window_layer::create_window_buffers(window_, buffer_count) != 0) {
    LOG("Error: ", logging::errno_text(), " Failed to create window buffers ", buffer_count, " w:", size[0],
        " h:", size[1]);
    // window_ stays set here, and destroy() releases it.
    return false;
  }
  return true;
}

void ScreenDriver::destroy() {
  // The window goes before the context it was created in.
  if (window_) window_layer::destroy_window(window_);
  window_ = nullptr;
  if (context_) window_layer::destroy_context(context_);
  context_ = nullptr;
}
