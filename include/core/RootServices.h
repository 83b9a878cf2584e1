#pragma once
// What a node reaches of the running system through the root: periodic
// routines, functions posted to the general context, one-shot timers, jobs of
// the control loop, file watches, the time profiler, the notification inbox
// and the operation mode. The root implements this interface and installs
// itself as the process's one root at the end of its constructor; until then,
// and once it has uninstalled itself, the node services do nothing or answer
// false (core/Node.h). The root's own pointer to itself (Root::Instance)
// follows the same two moments: set where install is called, cleared where
// uninstall is.
//
// Threads. Node services are called from every thread while the root may be
// coming or going, so the installed root is only used through a `Hold`: the
// holder count keeps `uninstall` waiting until every call that found the root
// has left it. A service implementation therefore keeps its work short (queue
// it), and the root is never destroyed from inside one of its own services.

#include <cstdint>
#include <functional>
#include <string>

#include "std/StringView.h"

namespace boost::asio {
class io_context;
}
class FilesWatcher;
class HTML;
class TimeProfiler;
class WorkspaceManager;

class RootServices {
 public:
  using Job = std::function<void()>;

  RootServices() = default;
  RootServices(const RootServices&) = delete;
  RootServices& operator=(const RootServices&) = delete;

  // Hands the routine to the service worker: it runs every `period_ms` on the
  // thread of that period, which takes the highest priority given for it.
  virtual void addRoutine(std::uint16_t period_ms, std::function<void()> routine, int priority) = 0;
  // Runs the function once on the thread of the general context ("async").
  virtual void post(std::function<void()> function) = 0;
  // Runs the function once on the general context after the delay (delay_ms
  // x 1,000,000 ns from now, saturating at the largest time point); never
  // when the context stops first.
  virtual void setTimeout(std::uint64_t delay_ms, std::function<void()> function) = 0;
  // The event loop of the general context ("async"), where sequence nodes
  // run their tasks; null when the root has none.
  virtual boost::asio::io_context* generalContext() { return nullptr; }
  // Appends the job to the queue that the control loop runs, in order.
  virtual void queueJob(Job job) = 0;
  // The root's children that these services forward to; null while absent.
  virtual FilesWatcher* filesWatcher() = 0;
  virtual TimeProfiler* timeProfiler() = 0;
  virtual WorkspaceManager* workspaceManager() { return nullptr; }
  // The notification inbox.
  virtual void postMessage(StringView message, StringView category) = 0;
  virtual void readAllMessages() = 0;
  virtual void clearAllMessages() = 0;
  // The operation mode ("develop", "product", "medical"); false while it has
  // never been set.
  virtual bool operationMode(std::string& mode) const = 0;
  // Appends the root's items to a page toolbar of a node in its tree.
  virtual HTML& renderToolbarAdditions(HTML& element) { return element; }

  // The installed root for as long as the hold lives; null when there is none.
  class Hold {
   public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    RootServices* get() const { return root_; }
    RootServices* operator->() const { return root_; }
    explicit operator bool() const { return root_ != nullptr; }

   private:
    RootServices* root_;
  };

  // Whether a root is installed now (it may be gone the moment after).
  static bool isInstalled();

 protected:
  virtual ~RootServices();
  // The root calls install once it is complete, and uninstall first thing in
  // its destructor; uninstall returns when no call holds it any more.
  void install();
  void uninstall();
};
