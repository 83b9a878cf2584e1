#pragma once
// Registration with the high-availability manager, so that the system starts
// the program file "/root/qva" again when this process dies or stops
// responding.
//
// The start-up calls `ham::heartbeat_thread` once the configuration tree runs;
// the thread "ham_heartbeat" attaches the process as the entity "qva_<pid>"
// (heartbeat period 2 s) with the conditions "death" (restart action
// "death_restart") and "heartbeat_high" (execute action "heartbeat_high_kill")
// and beats every 20 ms. Planned exits (reset, reboot, shutdown) call
// `ham::stop_heartbeat` first, so that they count as neither death nor hang.

#include <string>

#include "std/platform/neutrino_ham.h"

namespace ham {

// Starts the heartbeat thread (detached) and returns at once.
void heartbeat_thread();
// Tells the heartbeat thread to stop and waits until it has detached.
void stop_heartbeat();
// One heartbeat: the manager's result (0, or -1 with errno set).
int heartbeat();

// Connects (restarting the manager once when it cannot be reached) and
// attaches the process with its two conditions; failures are logged.
void attach();
// Detaches the entity and disconnects.
void detach();

nto::ham_condition_t* add_condition(nto::ham_entity_t* entity, int type, const std::string& name, unsigned flags);
// On the process's own entity.
nto::ham_condition_t* add_condition(int type, const std::string& name, unsigned flags);
nto::ham_action_t* add_action_restart(nto::ham_condition_t* condition, const std::string& name,
                                      const std::string& path, unsigned flags);
nto::ham_action_t* add_action_execute(nto::ham_condition_t* condition, const std::string& name,
                                      const std::string& path, unsigned flags);
// The condition on the own entity and, when it was added, its action
// name + "_restart" (restart) or name + "_kill" (execute) on "/root/qva".
void restart_on(int type, const std::string& name, unsigned flags);
void kill_on(int type, const std::string& name, unsigned flags);

}  // namespace ham
