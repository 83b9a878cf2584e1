#pragma once
// The top of the node tree and the one object through which any node reaches
// the system services (core/RootServices.h). It owns the system children, in
// this order, before the configuration adds the instrument below it. Once the
// tree has been started it registers the control loop (1 ms: at most one
// queued job per tick, then the evaluation every evaluate_period ticks and
// the slow evaluation every slow_evaluate_period ticks) and the heartbeat
// (1000 ms), and starts the service worker and the files watcher.
//
// Threads: the control loop runs on the service worker's 1 ms thread; jobs are
// queued from any thread and run there one per tick, outside the queue's lock,
// so a job may queue further jobs. The two periods are atomics written by
// whichever thread changes their IOs and read at every tick.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "core/AdminManager.h"
#include "core/Browser.h"
#include "core/Component.h"
#include "core/ContextNode.h"
#include "core/ContextWatcher.h"
#include "core/DigitalIO.h"
#include "core/ExpressionManager.h"
#include "core/FilesWatcher.h"
#include "core/IO.h"
#include "core/IOServer.h"
#include "core/Inbox.h"
#include "core/InterlockManager.h"
#include "core/LogIO.h"
#include "core/RootServices.h"
#include "core/ServiceWorker.h"
#include "core/TemplateAPIServer.h"
#include "core/TimeProfiler.h"
#include "core/net/NetworkManager.h"
#include "core/net/UPnP.h"
#include "web/WebServer.h"
#include "web/WorkspaceManager.h"

class Device;

class Root : public Component, public RootServices {
 public:
  // The root once its constructor has built every child; null before.
  static std::atomic<Root*> Instance;

  explicit Root(const VTree& tree);
  ~Root() override;

  // --- root services ------------------------------------------------------------
  void addRoutine(std::uint16_t period_ms, std::function<void()> routine, int priority) override;
  void post(std::function<void()> function) override;
  void setTimeout(std::uint64_t delay_ms, std::function<void()> function) override;
  void queueJob(Job job) override;
  FilesWatcher* filesWatcher() override { return &files_watcher; }
  boost::asio::io_context* generalContext() override { return &async.ioContext(); }
  TimeProfiler* timeProfiler() override { return &time_profiler; }
  WorkspaceManager* workspaceManager() override { return &workspace; }
  void postMessage(StringView message, StringView category) override;
  void readAllMessages() override;
  void clearAllMessages() override;
  bool operationMode(std::string& mode) const override;
  HTML& renderToolbarAdditions(HTML& element) override { return renderToolbarItems(element); }

  // --- control loop -------------------------------------------------------------
  // One tick: at most one job, then the evaluations that are due.
  void controlLoop();
  // Runs the oldest queued job, if any; false when it threw (logged, and gone
  // from the queue all the same).
  bool runJob();
  void heartbeatRoutine() { heartbeat.toggle(); }
  std::size_t queuedJobs() const;
  // Takes the two periods from their IOs and follows their changes from the
  // next tick on; done once the tree has started.
  void followPeriods();
  std::uint32_t evaluatePeriod() const { return evaluatePeriod_.load(std::memory_order_relaxed); }
  std::uint32_t slowEvaluatePeriod() const { return slowPeriod_.load(std::memory_order_relaxed); }

  // --- device and rendering -----------------------------------------------------
  // The first Device among the direct children, or null.
  Device* getMainDevice() const;
  HTML& renderToolbarItems(HTML& element) const;
  HTML& renderSupportButton(HTML& element) const;
  // The visible component children, in declaration order; nothing of the root.
  HTML& renderHTML(HTML& element) const override;
  // The hostname of the child net.
  std::string getLabel() const override;

  IO<unsigned int> evaluate_period;
  IO<unsigned int> slow_evaluate_period;
  ContextNode async;
  ServiceWorker service_worker;
  LogIO log;
  Inbox notifications;
  DigitalIO heartbeat;
  FilesWatcher files_watcher;
  ContextWatcher context_watcher;
  InterlockManager interlocks;
  AdminManager admin;
  NetworkManager net;
  Browser browser;
  IOServer io_server;
  TemplateAPIServer template_api_server;
  WebServer web_server;
  UPnP upnp;
  WorkspaceManager workspace;
  ExpressionManager expressions;
  TimeProfiler time_profiler;

 private:
  void onInitialized();

  mutable std::mutex jobsMutex_;
  std::deque<Job> jobs_;
  std::atomic<bool> jobsPending_{false};

  std::atomic<std::uint32_t> evaluatePeriod_{5};
  std::atomic<std::uint32_t> slowPeriod_{1};
  std::uint32_t evaluateCounter_ = 0;  // routine_1 only
  std::uint32_t slowCounter_ = 0;      // routine_1 only
  bool initialized_ = false;
};
