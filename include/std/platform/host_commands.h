#pragma once
// The command layer: the guard between `Command` and the host it runs on.
//
// The device configures itself by running system tools (network addresses,
// routes, host name, time daemons, drivers, the high-availability manager,
// reboot and shutdown). On a PC those tools would reconfigure the developer's
// machine, so every line that `Command` is about to run passes through
// `host_commands::intercept` first. A line that would change the host runs
// only when the environment variable QVA_HOST_COMMANDS is "1"; otherwise it is
// not run, the exact line is logged ("Host command not run: <line>") and
// recorded, and the command reports success (status 0, empty output), as the
// device's tool would.
//
// A line changes the host when one of its simple commands (the line is split
// at ";", "&", "|", "&&", "||", "(", ")", "`", "$(" and line feeds) starts with
// a guarded program, by its last path element: ifconfig, route, hostname (with
// arguments), dhclient, dhcp.client, ntpd, ntpdate, reboot, shutdown, ham,
// hamctrl, hogs, rpcbind, slay, kill, io-audio, screen, devc-* drivers and a
// few more (see host_commands.cpp). Leading variable assignments and the
// wrappers exec, nohup, env, sudo and command are looked through. Harmless
// commands (tar, cp, curl to loopback, ...) run for real.
//
// Tests read what would have run:
//
//   host_commands::clear_recorded();
//   network::set_default_gateway("192.168.100.1");
//   EXPECT_EQ(host_commands::recorded(),
//             std::vector<std::string>{"route -fq add default 192.168.100.1 > /dev/null 2>&1"});

#include <functional>
#include <string>
#include <vector>

#include "std/StringView.h"

namespace host_commands {

// Whether guarded lines run for real: QVA_HOST_COMMANDS=1 at first use, or the
// last `set_enabled`.
bool enabled();
void set_enabled(bool on);

// Whether the line would change the host (independent of `enabled`).
bool changes_host(StringView line);

// Adds a program name (last path element, or a prefix ending in "*", as in
// "devc-*") to the guarded set, for tools that later layers start.
void add_program(StringView name);

// What a line that was not run reports: the tool's exit code and output.
struct Reply {
  int status = 0;
  std::string output;
};
// Answers a line that is not run; true when it took the line and filled the
// reply.
using Responder = std::function<bool(StringView line, Reply& reply)>;
// Replaces the responder (an empty one answers nothing) and returns the one
// it replaces.
Responder set_responder(Responder responder);

// Called by `Command` before it runs a line: true when the line must not run
// (it has then been logged and recorded, and `reply` holds its answer).
bool intercept(StringView line, Reply& reply);
bool intercept(StringView line);
// Logs and records a line that is never run, whatever `enabled` says: for
// programs whose part a layer of this build plays itself (the screen server).
void record(StringView line);

// The lines intercepted since the start or the last clear, in order.
std::vector<std::string> recorded();
// `recorded`, then clears the record.
std::vector<std::string> take_recorded();
void clear_recorded();

}  // namespace host_commands
