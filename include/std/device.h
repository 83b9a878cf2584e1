#pragma once
// The device root: the one place where the fixed paths of the device's own
// layout ("/root/config", "/root/qva", "/tmp/qva.pid", "/etc/upnp.xml", "/sd",
// "/net/<host>", "/dev/i2c<n>", ...) become paths of this host.
//
// The root comes from the environment variable QVA_ROOT, read once on first
// use; unset or empty means "/", the device's own layout. `make run` points it
// at a folder of the checkout and every test at a temporary folder of its own
// (tests/support/DeviceRoot.h), so that nothing outside the root is written.
//
// Use: every fixed device path goes through `device::path` right where it is
// opened, listed or handed to a command:
//
//   filesystem::read_file(device::path("/root/config/system.xml"));
//   filesystem::write_file(device::path("/tmp/qva.pid"), pid_text, true);
//
// Paths that come from a setting, a request, an archive or a file are device
// paths too, but untrusted: they go through `confined`, which also resolves
// ".." and links and refuses what ends up outside the root (or outside the
// folder the setting is meant for). Relative paths are returned
// unchanged (they are relative to the base directory, not device paths), and a
// path that already lies inside the root is returned unchanged, so resolving
// twice is harmless. The root must therefore be a folder of its own, never a
// folder that device paths themselves name (such as "/tmp").

#include <string>

#include "std/StringView.h"

namespace device {

// The root without a trailing slash, or "/".
std::string root();

// The host path of a device path: the root joined with the path.
std::string path(StringView device_path);

// The host path of an untrusted device path, or "" when it is refused: the
// path must be absolute, and once ".." and links are resolved (as far as the
// path exists; the missing rest is taken as written) it must lie strictly
// below `folder` (a device folder, itself resolved under the root). A refusal
// is logged with an "Error: " line naming the path unless `log` is false (for
// callers that check on every use and said it once already). The result is
// spelled under the root as `path` spells it, so `device_path` maps it back.
std::string confined(StringView device_path, StringView folder = "/", bool log = true);

// The device path of a host path inside the root (the inverse of `path`), for
// showing paths to users; a path outside the root is returned unchanged.
std::string device_path(StringView host_path);

// Changes the root for the rest of the process (tests, start-up) and exports
// it as QVA_ROOT so that programs started from here share it. An empty text
// means "/". A relative root is made absolute against the current directory.
void set_root(StringView root);

}  // namespace device
