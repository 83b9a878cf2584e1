#pragma once
// The process-wide application: its command queue.
//
// Parts of the system ask for what only the application may do (reset the
// device, reboot, install a firmware update) by posting a text command. The
// command interpreter on the thread "application/signals" drains the queue
// and acts on each command in posting order; until it runs, commands wait
// here. Posting never blocks on the interpreter and never runs a command on
// the poster's thread, so a context or a button handler can post from inside
// its own work.

#include <string>
#include <vector>

#include "std/StringView.h"

class Application {
 public:
  // Queues a copy of the command ("reset", "reboot", "install_update",
  // "auto_update", "download_update") and wakes whoever waits in takeCommand.
  static void postCommand(StringView command);
  // The oldest queued command, removed from the queue; false when none is
  // queued after waiting up to `wait_ms`.
  static bool takeCommand(std::string& command, int wait_ms = 0);
  // The queued commands, oldest first, without taking them.
  static std::vector<std::string> pendingCommands();
};
