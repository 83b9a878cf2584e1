/*
 * Emulates a small windowing API whose contexts and windows are heap records; calls return 0, or
 * -1 with errno set, and armed fault switches can make chosen calls fail. create_window_buffers
 * gives a record a real GLFW window when a display server is named and the library starts;
 * otherwise the window stays offscreen. The size property must be set before that call, and
 * egl_display and native_window answer according to its outcome. GLFW callbacks, run by
 * process_events, update the window's pointer, which then goes to the simulated touch devices.
 * read_frame and write_png carry a drawn frame into an image file.
 */
#include "std/platform/window_layer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <png.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "sim/FaultSwitch.h"
#include "sim/FT5X26Chip.h"
#include "sim/HidService.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/platform/host_commands.h"

// The window library's native accessors; its native header would pull in the
// X extension headers, which the build does not otherwise need.
extern "C" {
// With C linkage the symbol carries no types, so void* can stand for the X Display* and unsigned
// long for the X window id.
void* glfwGetX11Display(void);
unsigned long glfwGetX11Window(GLFWwindow* window);
}

namespace window_layer {

struct Context {
  int flags = 0;
};

struct Window {
  // Borrowed: destroy_window leaves the context for destroy_context to free.
  Context* context = nullptr;
  std::map<int, std::vector<int>> properties;
  int buffers = 0;
  std::string title;
  // Null means offscreen. A non-null handle holds one count of LayerState::glfwWindows, which
  // destroy_window gives back.
  GLFWwindow* glfw = nullptr;
  Pointer pointer;
  // The pointer as last reported to the HID service.
  Pointer lastReport;
};

namespace {

// The switch arrays are indexed by the enumerator's integer value, so 7 admits Call values 0 to 6;
// a new enumerator needs its count raised.
constexpr int kCallCount = 7;
constexpr int kEglCallCount = 6;

// The mutex covers the properties map, which grows on demand, and the window count. The two arrays
// have a fixed size and are indexed without it.
struct LayerState {
  std::mutex mutex;
  sim::FaultSwitch calls[kCallCount];
  sim::FaultSwitch eglCalls[kEglCallCount];
  std::map<int, sim::FaultSwitch> properties;
  // Windows of the window library alive; the library is initialised while
  // there is one.
  int glfwWindows = 0;
};

LayerState& layer() {
  static LayerState state;
  return state;
}

// The error of the call's fault switch into errno; true when it must fail.
bool call_fails(Call call) {
  const int error = layer().calls[static_cast<int>(call)].take();
  if (error == 0) return false;
  errno = error;
  return true;
}

int fail_with(int error) {
  errno = error;
  return -1;
}

// Number of ints a property holds, 0 marking an unknown one. set_window_property_iv copies exactly
// this many, so the caller's array for kSize must hold two.
std::size_t property_width(int property) {
  switch (property) {
    case kSize:
    case kPosition:
      return 2;
    case kFormat:
    case kSwapInterval:
    case kUsage:
      return 1;
    default:
      return 0;
  }
}

// Takes one count on the library, starting it for the first holder. Each true is owed one
// glfw_release; false leaves the count unchanged, and the next call tries the start again.
bool glfw_acquire() {
  LayerState& state = layer();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.glfwWindows == 0) {
    // Installed ahead of glfwInit, which GLFW allows, so that a failing start is logged too.
    glfwSetErrorCallback([](int code, const char* description) {
      LOG("Error: window library ", code, ": ", description ? description : "");
    });
    if (glfwInit() != GLFW_TRUE) return false;
  }
  ++state.glfwWindows;
  return true;
}

void glfw_release() {
  LayerState& state = layer();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.glfwWindows > 0 && --state.glfwWindows == 0) glfwTerminate();
}

// Whether a display server is named; whether it answers is the library's
// start to find out.
bool display_named() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

Window* window_of(GLFWwindow* glfw) { return static_cast<Window*>(glfwGetWindowUserPointer(glfw)); }

}  // namespace

int create_context(Context** out, int type_flags) {
  // Arguments are checked before the fault switch, so a rejected call leaves an armed fault for
  // the next valid one.
  if (!out) return fail_with(EINVAL);
  if (call_fails(Call::CreateContext)) return -1;
  *out = new Context{type_flags};
  return 0;
}

int create_window(Window** out, Context* context) {
  if (!out || !context) return fail_with(EINVAL);
  if (call_fails(Call::CreateWindow)) return -1;
  *out = new Window;
  (*out)->context = context;
  return 0;
}

int set_window_property_iv(Window* window, int property, const int* values) {
  const std::size_t width = property_width(property);
  if (!window || !values || width == 0) return fail_with(EINVAL);
  // Two switches can refuse the call: the one for the call itself, then the one for this property.
  // Either way the stored value stays as it was.
  if (call_fails(Call::SetProperty)) return -1;
  {
    LayerState& state = layer();
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto found = state.properties.find(property);
    if (found != state.properties.end()) {
      const int error = found->second.take();
      if (error != 0) return fail_with(error);
    }
  }
  window->properties[property].assign(values, values + width);
  return 0;
}

int set_window_title(Window* window, StringView title) {
  if (!window) return fail_with(EINVAL);
  window->title = title.str();
  return 0;
}

int create_window_buffers(Window* window, int count) {
  if (!window || count <= 0) return fail_with(EINVAL);
  if (call_fails(Call::CreateBuffers)) return -1;
  // The size and the title are read here; once the GLFW window exists, later changes to them reach
  // only the record.
  const std::vector<int> size = window_property(window, kSize);
  if (size.size() != 2 || size[0] <= 0 || size[1] <= 0) return fail_with(EINVAL);
  window->buffers = count;
  // Offscreen unless the library starts on a display server.
  if (window->glfw || !display_named() || !glfw_acquire()) return 0;
  glfwDefaultWindowHints();
  // GLFW creates no GL context of its own; the window is handed out through native_window instead.
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  // A size the user could change would drift from kSize, which process_events uses to place the
  // pointer.
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  window->glfw = glfwCreateWindow(size[0], size[1], window->title.c_str(), nullptr, nullptr);
  if (!window->glfw) {
    // destroy_window releases only for a window with a GLFW handle, so the count is returned here.
    glfw_release();
    return fail_with(ENODEV);
  }
  glfwSetWindowUserPointer(window->glfw, window);
  // GLFW takes plain function pointers, so the lambdas capture nothing and find their Window
  // through the user pointer set above.
  glfwSetCursorPosCallback(window->glfw, [](GLFWwindow* glfw, double x, double y) {
    if (Window* owner = window_of(glfw)) {
      owner->pointer.x = x;
      owner->pointer.y = y;
    }
  });
  glfwSetMouseButtonCallback(window->glfw, [](GLFWwindow* glfw, int button, int action, int) {
    if (Window* owner = window_of(glfw); owner && button == GLFW_MOUSE_BUTTON_LEFT)
      owner->pointer.pressed = action == GLFW_PRESS;
  });
  return 0;
}

int destroy_window(Window* window) {
  if (!window) return fail_with(EINVAL);
  // A simulated failure returns before anything is freed, so the window stays valid and can be
  // destroyed later.
  if (call_fails(Call::DestroyWindow)) return -1;
  if (window->glfw) {
    // The GLFW window goes first, because the release may shut the library down.
    glfwDestroyWindow(window->glfw);
    glfw_release();
  }
  delete window;
  return 0;
}

int destroy_context(Context* context) {
  if (!context) return fail_with(EINVAL);
  if (call_fails(Call::DestroyContext)) return -1;
  delete context;
  return 0;
}

int context_flags(const Context* context) { return context ? context->flags : 0; }

std::vector<int> window_property(const Window* window, int property) {
  if (!window) return {};
  const auto found = window->properties.find(property);
  return found == window->properties.end() ? std::vector<int>() : found->second;
}

int buffer_count(const Window* window) { return window ? window->buffers : 0; }

std::string window_title(const Window* window) { return window ? window->title : std::string(); }

bool offscreen(const Window* window) { return !window || !window->glfw; }

void* egl_display(const Window* window) {
  if (!offscreen(window)) return eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(glfwGetX11Display()));
  return eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

std::uintptr_t native_window(const Window* window) {
  return offscreen(window) ? 0 : static_cast<std::uintptr_t>(glfwGetX11Window(window->glfw));
}

// With no window open this starts and stops the whole library; otherwise it only raises and lowers
// the count.
bool display_available() {
  if (!display_named() || !glfw_acquire()) return false;
  glfw_release();
  return true;
}

void process_events(Window* window) {
  if (!window || !window->glfw) return;
  // The callbacks run inside this call. Several moves since the last call collapse into one report
  // of the latest state, and an unchanged pointer is not reported.
  glfwPollEvents();
  const Pointer now = window->pointer;
  if (now.x == window->lastReport.x && now.y == window->lastReport.y && now.pressed == window->lastReport.pressed)
    return;
  window->lastReport = now;
  const std::vector<int> size = window_property(window, kSize);
  // The HID panel is taken as the bottom kPanelHeight rows. If the window were 600 high and the
  // panel 480, below would be 120 and a pointer at y 150 would land on panel row 30; rows above
  // the panel come out negative.
  const int below = size.size() == 2 ? size[1] - sim::HidService::kPanelHeight : 0;
  const int x = static_cast<int>(now.x);
  const int y = static_cast<int>(now.y) - below;
  sim::HidService::instance().touch(now.pressed, sim::HidService::rawX(x), sim::HidService::rawY(y));
  // The retained-mode display's panel spans the whole window.
  sim::FT5X26Chip::windowPointer(now.pressed, static_cast<int>(now.x), static_cast<int>(now.y));
}

Pointer pointer(const Window* window) { return window ? window->pointer : Pointer{}; }

void start_server(StringView line) {
  host_commands::record(line);
  // A simulated failure has no return value to show it: the sign is that the /dev/screen node is
  // not created.
  if (call_fails(Call::StartServer)) return;
  const std::string node = device::path("/dev/screen");
  filesystem::create_dir(filesystem::parent_path(node));
  filesystem::create_file(node);
}

void stop_server() { filesystem::remove(device::path("/dev/screen")); }

sim::FaultSwitch& fault(Call call) { return layer().calls[static_cast<int>(call)]; }

sim::FaultSwitch& property_fault(int property) {
  LayerState& state = layer();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Creates the switch on first request. Map entries do not move, so the reference stays good
  // after later insertions.
  return state.properties[property];
}

sim::FaultSwitch& egl_fault(EglCall call) { return layer().eglCalls[static_cast<int>(call)]; }

void clear_faults() {
  LayerState& state = layer();
  for (sim::FaultSwitch& call : state.calls) call.clear();
  for (sim::FaultSwitch& call : state.eglCalls) call.clear();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Reset in place, not erased, so references handed out by property_fault stay valid.
  for (auto& [property, fault] : state.properties) fault.clear();
}

// Needs a current GL context. Rows come bottom first, the order write_png expects; 2 by 2 pixels
// give 16 bytes.
std::vector<std::uint8_t> read_frame(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // Under an alignment of 8, a row of 3 pixels would grow from 12 to 16 bytes and overrun the
  // vector.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

bool write_png(const std::string& host_path, int width, int height, const std::vector<std::uint8_t>& rgba) {
  if (width <= 0 || height <= 0 || rgba.size() < static_cast<std::size_t>(width) * height * 4) {
    LOG("Error: no frame to write to ", host_path);
    return false;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  // A negative stride walks the rows from the last: GL gives the bottom row first.
  const png_int_32 stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
  // libpng takes the start of the buffer even with a negative stride and moves to the last row
  // itself.
  if (!png_image_write_to_file(&image, host_path.c_str(), 0, rgba.data(), stride, nullptr)) {
    LOG("Error: ", image.message, " ", host_path);
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace window_layer
