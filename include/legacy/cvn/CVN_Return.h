#pragma once
// The plain records that the legacy device library and its callers exchange.
// They are C-style records, copied by value and zero-filled by the caller
// before a call (`CVN_Return result{};`), as the device's library has them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace CVN_Controls32 {

// The size of the scratch buffer a caller lends to `Announce`.
constexpr std::size_t kAnnounceBufferSize = 65536;

// Result codes of the library itself; a simulated instrument may answer any
// other non-zero code a test gives it.
enum CVN_Code : std::int32_t {
  CVN_OK = 0,
  CVN_FAILED = 1,        // the operation failed at the instrument
  CVN_LINK_DOWN = 2,     // the instrument does not answer
  CVN_FILE_ERROR = 3,    // a file named by the call cannot be read
  CVN_NOT_RUNNING = 4,   // the system is not loaded or not started
};

struct CVN_Return {
  std::int32_t code = 0;  // 0 = success
  std::int32_t word1 = 0;
  std::int32_t word2 = 0;
  // The third word. For `Announce` it holds the address of the caller's
  // scratch buffer of kAnnounceBufferSize bytes; it is 32 bits wide on the
  // device and as wide as an address on this host.
  std::intptr_t word3 = 0;
  char text[256] = {};
  std::int32_t word4 = 0;

  // Sets the code and the text (cut to fit, always terminated).
  void set(std::int32_t result, const char* message) {
    code = result;
    std::strncpy(text, message ? message : "", sizeof text - 1);
    text[sizeof text - 1] = '\0';
  }
};
static_assert(std::is_trivially_copyable_v<CVN_Return>);

// Called when an asynchronous call ends, on a library thread.
using CVN_Callback = void (*)(CVN_Return result);

// The status of a device as its status stream delivers it (by value). The
// description pointer is valid for the length of the callback only.
struct DeviceStatus {
  std::int32_t loopFlags = 0;  // word 0: bit 0 connected, 1 pending, 2 error, 4 output changed
  std::int32_t state = 0;      // word 1
  std::int32_t word2 = 0;
  std::int32_t errorCode = 0;           // word 3
  std::int32_t descriptionPresent = 0;  // word 4: non-zero when word 5 holds a text
  const char* description = nullptr;    // word 5
};

// A message of a device: its kind (0 = error) followed by its text.
struct DeviceEvent {
  std::int32_t kind = 0;
  char text[256] = {};
};

// Records the library hands through without a layout known to its callers.
struct RTDatabase;
struct RTMap;
struct CVN_DeviceDiagnostics;

}  // namespace CVN_Controls32
