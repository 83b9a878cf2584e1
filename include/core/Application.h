#pragma once
// The process itself: its start from the command line, the one-instance rule,
// the signals, and every way it ends.
//
// Every ending goes through one flag, the running flag. The main thread waits
// while it is set; whoever wants the system to stop first says what follows
// the stop (nothing, re-execution of the program file, or a reboot of the
// device) and then clears it. The stop passes run on a thread of their own
// under a 30 s limit, so a node that hangs in its stop cannot keep the device
// from rebooting.
//
// Parts of the system ask for what only the application may do by posting a
// text command ("reset", "reboot", "install_update", "auto_update",
// "download_update"). The thread "application/signals" runs the signal
// handlers and the posted commands one after another, in posting order; a
// command never runs on its poster's thread, so a context or a button handler
// can post from inside its own work.
//
// Threads: the flags are atomics written by one thread and polled by others;
// the main loop and the stop loop look every 0.1 s.

#include <atomic>
#include <string>
#include <vector>

#include "std/StringView.h"

class Node;

class Application {
 public:
  // The entry's object; all state is the process's, so these do nothing.
  Application();
  ~Application();

  // The start-up, the wait loop and the stop. 0 after a normal stop; 1 after
  // the help text, a reboot or a failed re-execution, and when an older
  // instance still holds the pid file's lock; -1 when the tree could not be
  // built or started; 2 for a malformed command line.
  static int main(int argc, char** argv);

  static bool isRunning();
  static bool isResetRequested();
  static bool isInstalling();

  // Ends the system and re-executes the program file ("Device Resetting").
  static bool requestReset();
  // Ends the system and reboots the device ("System Rebooting").
  static bool requestReboot();

  // Queues a copy of the command for the thread "application/signals".
  static void postCommand(StringView command);
  // The oldest queued command, removed from the queue; false when none is
  // queued after waiting up to `wait_ms`. Tests take what was posted.
  static bool takeCommand(std::string& command, int wait_ms = 0);
  // The queued commands, oldest first, without taking them.
  static std::vector<std::string> pendingCommands();
  // Interprets one command line: a command name, then its arguments.
  static void command(StringView text);

  // Unpacks a signed firmware archive over the program's folder (an empty
  // path means "/root/qva.tar.gz"); true when it was installed, after which
  // the device reboots.
  static bool installUpdate(StringView path);

  // Called once after the wait loop: the stop passes under the time limit,
  // then what was asked to follow. True for a normal exit.
  static bool shutdown();
  // The stop thread's body.
  static void stopSystem();

  // The handlers of the interrupt set {SIGINT, SIGQUIT, SIGABRT, SIGTERM,
  // SIGHUP} and of the fault set {SIGILL, SIGSEGV}.
  static void onInterrupt(int error, int signal);
  static void onFault(int error, int signal);
  // "SIGTERM - Termination signal" and the like; "Unknown signal".
  static std::string signalName(int signal);

  // The node built from the configuration (the Root); null before.
  static std::atomic<Node*> root;
};
