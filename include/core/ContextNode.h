#pragma once
// A node of the tree that owns an execution context (core/Context.h): the
// node's start passes start its thread, its stop passes stop and join it, and
// four child IOs let users and other parts see and steer the thread:
//  - enabled: pauses (false) and resumes the context's work;
//  - thread_id: the kernel id of the serving thread;
//  - thread_priority: the priority asked for; after each application it holds
//    the priority the thread actually has;
//  - watchdog_timeout (ms): the context watcher's period for this context;
//    0 or less leaves it unwatched.
//
// The thread is named after the node's path without its leading "/" ("async",
// "device/adc/context"). Each time a thread enters the loop (the first start
// and every hard reset) the node fires event 18 on that thread; when it leaves,
// event 19.
//
// Threads: thread_id, thread_priority and the events are written and fired on
// the context thread. A write of thread_priority from another thread applies
// the priority on that writer's thread; a write of enabled hands the change to
// the context thread.
//
// Both bases have a `stop`: Node's runs the stop passes, Context's tells the
// thread to leave. Callers name the one they mean.

#include <atomic>

#include "core/Context.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/Node.h"

class ContextNode : public Node, public Context {
 public:
  explicit ContextNode(const VTree& tree);
  // Stops and joins the thread while the node's hooks can still run.
  ~ContextNode() override;

  // --- Node passes ----------------------------------------------------------------
  // Starts the subtree, then the thread.
  void init3() override;
  // Stops the subtree, then tells the thread to leave.
  void stop0() override;
  // Then waits for the thread.
  void stop1() override;

  // --- Context hooks ----------------------------------------------------------------
  void onThreadEnter() override;
  void onThreadExit() override;

  // Asks for thread_priority and stores back what the thread was granted.
  void applyThreadPriority();

  DigitalIO enabled;
  IO<unsigned long long> thread_id;
  IO<int> thread_priority;
  IO<int> watchdog_timeout;

 private:
  std::atomic<bool> prioritySubscribed_{false};
};
