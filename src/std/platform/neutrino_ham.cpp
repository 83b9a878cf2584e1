#include "std/platform/neutrino_ham.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "sim/Machine.h"
#include "std/command.h"
#include "std/device.h"
#include "std/platform/host_commands.h"

namespace nto {

namespace {

sim::HighAvailability& manager() { return sim::Machine::current()->highAvailability(); }

// The manager's objects are numbered from 1; the handle is the number, so
// no handle ever needs freeing.
template <typename Handle>
Handle* handle(int id) {
  return reinterpret_cast<Handle*>(static_cast<std::uintptr_t>(id));
}

template <typename Handle>
int id_of(Handle* handle) {
  return static_cast<int>(reinterpret_cast<std::uintptr_t>(handle));
}

// Both kinds of action start the program file they name, as the device's
// manager does; the file is a device path.
void run_action(const sim::HighAvailability::Fired& fired) {
  Command(device::path(fired.path)).run_async(nullptr);
}

int result(int error) {
  if (error == 0) return 0;
  errno = error;
  return -1;
}

template <typename Handle>
Handle* result(int error, int id) {
  if (error != 0) {
    errno = error;
    return nullptr;
  }
  return handle<Handle>(id);
}

}  // namespace

int ham_connect(unsigned) {
  sim::HighAvailability& ha = manager();
  if (!ha.hasActionRunner()) {
    // The program file is what the actions start: on a PC that is recorded.
    host_commands::add_program("qva");
    ha.setActionRunner(run_action);
  }
  return result(ha.connect(getpid()));
}

int ham_disconnect(unsigned) { return result(manager().disconnect(getpid())); }

ham_entity_t* ham_attach_self(const char* name, std::uint64_t period_ns, int missed_low, int missed_high,
                              unsigned flags) {
  int id = 0;
  int error = manager().attach(getpid(), name ? name : "", period_ns, missed_low, missed_high, flags, id);
  return result<ham_entity_t>(error, id);
}

int ham_detach_self(ham_entity_t* entity, unsigned) {
  if (entity == nullptr) return result(EINVAL);
  return result(manager().detach(id_of(entity)));
}

ham_condition_t* ham_condition(ham_entity_t* entity, int type, const char* name, unsigned flags) {
  if (entity == nullptr || name == nullptr) return result<ham_condition_t>(EINVAL, 0);
  int id = 0;
  int error = manager().addCondition(id_of(entity), type, name, flags, id);
  return result<ham_condition_t>(error, id);
}

namespace {

ham_action_t* add_action(ham_condition_t* condition, sim::HighAvailability::ActionKind kind, const char* name,
                         const char* path, unsigned flags) {
  if (condition == nullptr || name == nullptr || path == nullptr) return result<ham_action_t>(EINVAL, 0);
  int id = 0;
  int error = manager().addAction(id_of(condition), kind, name, path, flags, id);
  return result<ham_action_t>(error, id);
}

}  // namespace

ham_action_t* ham_action_restart(ham_condition_t* condition, const char* name, const char* path, unsigned flags) {
  return add_action(condition, sim::HighAvailability::ActionKind::restart, name, path, flags);
}

ham_action_t* ham_action_execute(ham_condition_t* condition, const char* name, const char* path, unsigned flags) {
  return add_action(condition, sim::HighAvailability::ActionKind::execute, name, path, flags);
}

int ham_heartbeat() { return result(manager().heartbeat(getpid())); }

}  // namespace nto
