#pragma once
// A virtual display server for the tests that open real windows: started as
// a child process on a display number of its own choosing, made the DISPLAY
// of the process while it lives, and stopped when the object goes. Tests skip when
// the server program is not installed.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "std/filesystem.h"
#include "std/platform/window_layer.h"
#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

namespace test {

class VirtualDisplay {
 public:
  static bool installed() { return filesystem::exists("/usr/bin/Xvfb"); }

  explicit VirtualDisplay(const std::string& output_dir) {
    // The server picks a free display number itself and writes it out, so
    // that tests running at once never share one; it must not reset when
    // its last client leaves, or a window opened right then finds no server.
    server_ = std::make_unique<ChildProcess>(
        "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-noreset", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
        output_dir);
    if (!wait_until([&] { return server_->out().find('\n') != std::string::npos; }, std::chrono::seconds(20))) return;
    const std::string number = server_->out().substr(0, server_->out().find('\n'));
    name_ = ":" + number;
    setenv("DISPLAY", name_.c_str(), 1);
    up_ = wait_until([] { return window_layer::display_available(); }, std::chrono::seconds(10));
  }
  ~VirtualDisplay() {
    unsetenv("DISPLAY");
    if (server_) {
      server_->signal(SIGTERM);
      server_->wait(10000);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Whether the server answers; DISPLAY names it.
  bool up() const { return up_; }
  const std::string& name() const { return name_; }
  std::string err() const { return server_ ? server_->err() : std::string(); }

 private:
  std::string name_;
  std::unique_ptr<ChildProcess> server_;
  bool up_ = false;
};

}  // namespace test
