#include "std/ham.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "std/command.h"
#include "std/logging.h"

namespace ham {

namespace {

using namespace std::chrono_literals;

constexpr const char* kProgram = "/root/qva";
constexpr std::uint64_t kPeriodNs = 2000000000ull;
constexpr int kPriority = 40;

std::atomic<bool> running{false};
// Written by the heartbeat thread; atomic because a caller of `attach` or
// `detach` on another thread may meet it.
std::atomic<nto::ham_entity_t*> entity{nullptr};
std::atomic<bool> connected{false};

// Heartbeat threads that have not finished yet, so that `stop_heartbeat` can
// wait for the detach instead of guessing how long it takes.
std::mutex threads_mutex;
std::condition_variable threads_done;
int threads_alive = 0;

// The beat must not starve behind the control loop: real-time priority
// where the process may use it; elsewhere the thread keeps the default.
void raise_priority() {
  sched_param param{};
  param.sched_priority = kPriority;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void beat_until_stopped() {
  pthread_setname_np(pthread_self(), "ham_heartbeat");
  raise_priority();
  attach();
  do {
    nto::ham_heartbeat();
    std::this_thread::sleep_for(20ms);
  } while (running.load());
  detach();
}

}  // namespace

void heartbeat_thread() {
  // Set before the thread starts: a stop that comes while it attaches must
  // not be lost.
  running = true;
  {
    std::lock_guard<std::mutex> lock(threads_mutex);
    ++threads_alive;
  }
  std::thread([] {
    try {
      beat_until_stopped();
    } catch (...) {
      LOG("Error: ", logging::exception_text());
    }
    std::lock_guard<std::mutex> lock(threads_mutex);
    --threads_alive;
    threads_done.notify_all();
  }).detach();
}

void stop_heartbeat() {
  running = false;
  // The thread looks every 20 ms; an attach that is restarting the manager
  // can take a second more.
  std::unique_lock<std::mutex> lock(threads_mutex);
  threads_done.wait_for(lock, 3s, [] { return threads_alive == 0; });
}

int heartbeat() { return nto::ham_heartbeat(); }

void attach() {
  if (nto::ham_connect(0) == -1) {
    Command("/usr/sbin/hamctrl -stop").quiet().system();
    std::this_thread::sleep_for(500ms);
    Command("/usr/sbin/ham").quiet().system();
    std::this_thread::sleep_for(500ms);
    if (nto::ham_connect(0) == -1) {
      LOG("Error: ", logging::errno_text(), " Could not connect to HAM");
      return;
    }
  }
  connected = true;
  std::string name = "qva_" + std::to_string(getpid());
  nto::ham_entity_t* attached = nto::ham_attach_self(name.c_str(), kPeriodNs, 1, 1, 0);
  if (attached == nullptr) {
    if (errno == EEXIST) LOG("Ham already attached");
    else LOG("Error: ", logging::errno_text(), " Could not attach to HAM");
    return;
  }
  entity = attached;
  restart_on(nto::CONDDEATH, "death", 0);
  kill_on(nto::CONDHBEATMISSEDHIGH, "heartbeat_high", 0);
}

void detach() {
  if (nto::ham_entity_t* held = entity.exchange(nullptr)) {
    if (nto::ham_detach_self(held, 0) == -1) LOG("Error: ", logging::errno_text(), " Could not detach from HAM");
  }
  if (connected.load()) {
    if (nto::ham_disconnect(0) == -1) LOG("Error: ", logging::errno_text(), " Could not disconnect from HAM");
    else connected = false;
  }
}

nto::ham_condition_t* add_condition(nto::ham_entity_t* target, int type, const std::string& name, unsigned flags) {
  nto::ham_condition_t* condition = nto::ham_condition(target, type, name.c_str(), flags);
  if (condition == nullptr) LOG("Error: ", "Failed to add HAM condition");
  return condition;
}

nto::ham_condition_t* add_condition(int type, const std::string& name, unsigned flags) {
  nto::ham_condition_t* condition = nto::ham_condition(entity.load(), type, name.c_str(), flags);
  if (condition == nullptr) LOG("Error: ", "Failed to add HAM condition ", type, " '", name, "' ", flags);
  return condition;
}

nto::ham_action_t* add_action_restart(nto::ham_condition_t* condition, const std::string& name,
                                      const std::string& path, unsigned flags) {
  nto::ham_action_t* action = nto::ham_action_restart(condition, name.c_str(), path.c_str(), flags);
  if (action == nullptr) LOG("Error: ", "Failed to add HAM action restart '", name, "' ", path, " ", flags);
  return action;
}

nto::ham_action_t* add_action_execute(nto::ham_condition_t* condition, const std::string& name,
                                      const std::string& path, unsigned flags) {
  nto::ham_action_t* action = nto::ham_action_execute(condition, name.c_str(), path.c_str(), flags);
  if (action == nullptr) LOG("Error: ", "Failed to add HAM action execute '", name, "' ", path, " ", flags);
  return action;
}

void restart_on(int type, const std::string& name, unsigned flags) {
  if (nto::ham_condition_t* condition = add_condition(type, name, flags))
    add_action_restart(condition, name + "_restart", kProgram, flags);
}

void kill_on(int type, const std::string& name, unsigned flags) {
  if (nto::ham_condition_t* condition = add_condition(type, name, flags))
    add_action_execute(condition, name + "_kill", kProgram, flags);
}

}  // namespace ham
