#pragma once
// The device's high-availability manager library calls, with the device's
// semantics, served by the simulated board's manager
// (sim::Machine::current()->highAvailability()). When one of its actions
// fires, the program file it names runs through the command layer, so on a
// PC it is logged and recorded unless host commands are enabled.

#include <cstdint>

namespace nto {

// Opaque handles, as the library hands them out.
struct ham_entity_t;
struct ham_condition_t;
struct ham_action_t;

constexpr int CONDDEATH = 1;
constexpr int CONDHBEATMISSEDLOW = 4;
constexpr int CONDHBEATMISSEDHIGH = 5;

// 0, or -1 with errno set.
int ham_connect(unsigned flags);
int ham_disconnect(unsigned flags);
// The entity of the calling process, or null with errno set (EEXIST when an
// entity of that name is attached already).
ham_entity_t* ham_attach_self(const char* name, std::uint64_t period_ns, int missed_low, int missed_high,
                              unsigned flags);
int ham_detach_self(ham_entity_t* entity, unsigned flags);
ham_condition_t* ham_condition(ham_entity_t* entity, int type, const char* name, unsigned flags);
ham_action_t* ham_action_restart(ham_condition_t* condition, const char* name, const char* path, unsigned flags);
ham_action_t* ham_action_execute(ham_condition_t* condition, const char* name, const char* path, unsigned flags);
// One heartbeat of the calling process's entity: 0, or -1 with errno set.
int ham_heartbeat();

}  // namespace nto
