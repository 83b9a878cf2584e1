#pragma once
// The window layer under the local display: what the device's screen server
// gives the display (a context, windows with numbered properties, window
// buffers), played by this build itself.
//
// Where a display server is reachable (DISPLAY set and the server answering)
// a window's buffers make a window of the window library, of the window's
// size, titled as the owner asked, without a client API of its own: EGL makes
// the context on its native window. Otherwise the window stays offscreen and
// its EGL surface is a pbuffer of its size on the EGL display that needs no
// window system. Either way `egl_display` and `offscreen` tell the EGL set-up
// which to make.
//
// The screen server: the layer is the server. `start_server` records the
// start line through the command layer (it is never run) and brings the
// layer up, which makes "/dev/screen" exist under the device root until
// `stop_server`.
//
// Every call returns 0 on success and -1 with errno set on failure, as the
// device's screen library does; tests make any call fail with the layer's
// fault switches.
//
// Threads: a window and its context belong to the thread that draws on them;
// the fault switches and the server calls may be used from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "std/StringView.h"

namespace sim {
class FaultSwitch;
}

namespace window_layer {

// Window property numbers.
constexpr int kPosition = 35;
constexpr int kSize = 40;
constexpr int kFormat = 14;
constexpr int kSwapInterval = 45;
constexpr int kUsage = 48;

struct Context;
struct Window;

// StartServer: the server does not come up ("/dev/screen" stays away).
enum class Call { CreateContext, CreateWindow, SetProperty, CreateBuffers, DestroyWindow, DestroyContext, StartServer };

// --- the calls -------------------------------------------------------------------
int create_context(Context** out, int type_flags);
int create_window(Window** out, Context* context);
// Sets one property from its values (two for size and position, else one);
// a number the layer does not know fails with EINVAL.
int set_window_property_iv(Window* window, int property, const int* values);
// The title of the on-screen window, set before the buffers are made.
int set_window_title(Window* window, StringView title);
int create_window_buffers(Window* window, int count);
int destroy_window(Window* window);
int destroy_context(Context* context);

// --- what the layer recorded -----------------------------------------------------
int context_flags(const Context* context);
// The property's values as last set; empty when never set.
std::vector<int> window_property(const Window* window, int property);
int buffer_count(const Window* window);
std::string window_title(const Window* window);

// --- EGL ---------------------------------------------------------------------------
// Whether the window has no window of the window library (its surface is a
// pbuffer).
bool offscreen(const Window* window);
// The EGL display of the window's surfaces (an EGLDisplay): the window
// library's display for an on-screen window, else the surfaceless platform's.
void* egl_display(const Window* window);
// The native window of an on-screen window's EGL surface; 0 offscreen.
std::uintptr_t native_window(const Window* window);
// Whether a display server is reachable now.
bool display_available();

// --- pointer of an on-screen window ------------------------------------------------
// The window's pointer stands for the board's touch panel: the panel's
// 800 x 480 lie at the window's lower left corner (where the display draws),
// and a change of the pointer's position or first button becomes a report of
// the panel to the HID service (sim/HidService.h), as a touch would.
struct Pointer {
  double x = 0;
  double y = 0;
  bool pressed = false;
};
// Processes the window library's pending events, reporting the pointer's
// changes; on the thread that made the window. Nothing for an offscreen one.
void process_events(Window* window);
// The pointer as last seen, in window coordinates.
Pointer pointer(const Window* window);

// --- the screen server -------------------------------------------------------------
// Records the start line (never run) and brings the layer up: "/dev/screen"
// exists from now on.
void start_server(StringView line);
// Takes the layer down: "/dev/screen" goes.
void stop_server();

// --- test seams --------------------------------------------------------------------
sim::FaultSwitch& fault(Call call);
// Failures of setting one property number.
sim::FaultSwitch& property_fault(int property);
// EGL calls of the display's set-up that tests make fail; the switch's error
// number is the EGL error code the call then reports.
enum class EglCall { GetDisplay, Initialize, ChooseConfig, CreateContext, CreateSurface, MakeCurrent };
sim::FaultSwitch& egl_fault(EglCall call);
// Clears every fault switch.
void clear_faults();

// The pixels of the current GL read surface, bottom row first, as RGBA.
std::vector<std::uint8_t> read_frame(int width, int height);
// Writes RGBA pixels given bottom row first as a PNG (top row first in the
// file); false, logged, on failure.
bool write_png(const std::string& host_path, int width, int height, const std::vector<std::uint8_t>& rgba);

}  // namespace window_layer
