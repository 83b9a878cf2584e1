#pragma once
// The device's path space as the program's own parts see it. On the device,
// servers inside the program attach a path prefix ("/io") and answer the
// opens, reads and writes of every path below it; every other path is a file.
// Here a server attaches its prefix with handlers, and the path calls below
// send a device path to the handlers of the mount it lies under, or else to
// the file under the device root (std/device.h).
//
// The calls take whole contents: the callers read small documents (a node's
// JSON) and write small settings. Files that are streamed (served files,
// uploads) are opened by their callers through `device::path`.
//
// Threads: attach, detach and the calls may meet on any threads; a handler
// runs on the caller's thread, outside the registry's lock, and may itself
// make path calls.

#include <functional>
#include <string>

#include "std/StringView.h"

namespace mounts {

// What a server answers for the paths below its prefix. Each handler gets the
// path below the prefix: "" for the prefix itself, else "/" and the rest.
struct Handlers {
  std::function<bool(StringView path)> is_directory;
  // The whole content; false when the path cannot be opened for reading.
  std::function<bool(StringView path, std::string& out)> read;
  // Replaces the content; false when the path cannot be opened for writing
  // or the text is refused.
  std::function<bool(StringView path, StringView text)> write;
};

// False, with nothing changed, when the prefix is taken.
bool attach(StringView prefix, Handlers handlers);
void detach(StringView prefix);
bool is_attached(StringView prefix);

// --- path calls on device paths --------------------------------------------------
bool is_directory(StringView device_path);
bool exists(StringView device_path);
bool read_file(StringView device_path, std::string& out);
// Outside a mount, through a temporary file renamed over the path.
bool write_file(StringView device_path, StringView text);

}  // namespace mounts
