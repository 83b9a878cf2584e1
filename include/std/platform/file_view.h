#pragma once
// The real file view of a mount: where /dev/fuse can be used, the paths that a
// server attached in process ("/io", "/api") are also mounted as a file
// system at the same path under the device root, so that shell tools reach
// them ("cat <root>/io/index.json", "echo 3.5 > <root>/io/x/value.json").
//
// Each request of the file system is handed to the server's dispatch thread
// through the path calls (std/platform/mounts.h) with the caller's
// credentials, and served by the same handlers, one at a time: reads reach the
// handler with their offsets (direct I/O), a cut to size 0 is taken and
// ignored (each write is a whole document), a write carries up to 131072
// bytes, and the kernel checks access against the files' modes. The view is
// reachable only by the program's own user (no allow_other).
//
// A view left behind by a killed run is detached before mounting. Where
// /dev/fuse cannot be used one line is logged and the mount is served in
// process alone. In-process callers never go through the view.

#include <memory>
#include <string>

namespace file_view {

class View {
 public:
  View();
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Mounts the view of the device path (a mount prefix); false, logged once,
  // when it cannot be mounted.
  bool start(const std::string& device_path);
  // Unmounts it and waits for its thread; nothing when it was not mounted.
  void stop();
  bool isMounted() const;
  // The host folder the view is mounted at ("" when not mounted).
  std::string hostPath() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace file_view
