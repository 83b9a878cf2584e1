#include "core/Root.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "core/NodeFactory.h"
#include "core/PeriodGuard.h"
#include "devices/Device.h"
#include "formats/HTML.h"
#include "std/logging.h"

std::atomic<Root*> Root::Instance{nullptr};

namespace {

NodeFactory::Registration<Root> root_registration("root");

VTree child(Vertex* root, const char* name) { return VTree(root).set("name", name).set("hidden", "true"); }

}  // namespace

Root::Root(const VTree& tree)
    : Component(tree),
      evaluate_period(child(this, "evaluate_period")
                          .set("label", "Evaluate Period")
                          .set("detail", "System will evaluate all components state with this period.")
                          .set("value", "5")
                          .set("units", "ms")
                          .set("store", "config")),
      slow_evaluate_period(
          child(this, "slow_evaluate_period")
              .set("label", "Slow Evaluate Period")
              .set("detail", "System will evaluate low-priority events all components state with this period.")
              .set("value", "1")
              .set("units", "ms")
              .set("store", "config")),
      async(child(this, "async")
                .set("label", "Asynchronous")
                .set("detail", "Asynchronous service for running various low priority background tasks.")
                .set("thread_priority/value", "15")
                .set("watchdog_timeout/value", "10000")),
      service_worker(child(this, "service_worker").set("label", "Service Worker")),
      log(child(this, "log").set("label", "Log").set("detail", "The default system log IO.").set("readonly", "true")),
      notifications(VTree(this)
                        .set("name", "notifications")
                        .set("label", "Notifications")
                        .set("detail", "View and acknowledge notifications.")
                        .set("icon", "notifications")
                        .set("persistent_csv_path/value", "/root/config/notifications.csv")),
      heartbeat(child(this, "heartbeat")
                    .set("label", "Heartbeat")
                    .set("alias", "r_heartbeat")
                    .set("detail", "The system heartbeat, used to confirm liveliness.")
                    .set("icon", "pulse")
                    .set("readonly", "true")),
      files_watcher(child(this, "files_watcher").set("label", "Files Watcher")),
      context_watcher(child(this, "context_watcher").set("label", "Context Watcher")),
      interlocks(child(this, "interlocks")),
      admin(child(this, "admin")),
      net(child(this, "net")),
      browser(child(this, "browser")),
      io_server(child(this, "io_server")),
      template_api_server(child(this, "template_api_server")),
      web_server(child(this, "web_server")),
      upnp(child(this, "upnp")),
      workspace(child(this, "workspace")),
      expressions(child(this, "expressions")),
      time_profiler(child(this, "time_profiler")) {
  // A negative text reads as a huge unsigned count: the loop would never
  // evaluate again.
  const auto within_a_day = [](unsigned int ticks) { return ticks <= period_guard::kDayMs; };
  period_guard::keep(evaluate_period, 5u, within_a_day, "a period must be at most a day (86400000 ms)");
  period_guard::keep(slow_evaluate_period, 1u, within_a_day, "a period must be at most a day (86400000 ms)");
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  logging::set_record_target([this](const std::string& record) { log.record(record); });
  Instance.store(this);
  install();
}

Root::~Root() {
  uninstall();
  Instance.store(nullptr);
  logging::set_record_target({});
}

void Root::onInitialized() {
  if (initialized_) return;
  initialized_ = true;
  followPeriods();
  service_worker.addRoutine(1, [this] { controlLoop(); }, 255);
  service_worker.addRoutine(1000, [this] { heartbeatRoutine(); }, 5);
  service_worker.start();
  files_watcher.startService();
}

void Root::followPeriods() {
  evaluatePeriod_.store(evaluate_period.value.get());
  slowPeriod_.store(slow_evaluate_period.value.get());
  evaluate_period.get(EVENT_VALUE_CHANGED).connect([this] { evaluatePeriod_.store(evaluate_period.value.get()); });
  slow_evaluate_period.get(EVENT_VALUE_CHANGED).connect(
      [this] { slowPeriod_.store(slow_evaluate_period.value.get()); });
}

void Root::controlLoop() {
  if (!runJob()) return;
  if (++evaluateCounter_ >= evaluatePeriod_.load(std::memory_order_relaxed)) {
    evaluate();
    expressions.updateSnapshots();
    updateOutputs();
    evaluateCounter_ = 0;
  }
  if (++slowCounter_ >= slowPeriod_.load(std::memory_order_relaxed)) {
    evaluateSlow();
    slowCounter_ = 0;
  }
}

bool Root::runJob() {
  if (!jobsPending_.load(std::memory_order_acquire)) return true;
  Job job;
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    if (jobs_.empty()) return true;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    jobsPending_.store(!jobs_.empty(), std::memory_order_release);
  }
  // Outside the lock: a job may queue the next one.
  try {
    if (job) job();
  } catch (...) {
    LOG("Error: Job failed: ", logging::exception_text());
    return false;
  }
  return true;
}

void Root::queueJob(Job job) {
  std::lock_guard<std::mutex> lock(jobsMutex_);
  jobs_.push_back(std::move(job));
  jobsPending_.store(true, std::memory_order_release);
}

std::size_t Root::queuedJobs() const {
  std::lock_guard<std::mutex> lock(jobsMutex_);
  return jobs_.size();
}

void Root::addRoutine(std::uint16_t period_ms, std::function<void()> routine, int priority) {
  service_worker.addRoutine(period_ms, std::move(routine),
                            static_cast<std::uint16_t>(std::clamp(priority, 0, 0xFFFF)));
}

void Root::post(std::function<void()> function) { boost::asio::post(async.ioContext(), std::move(function)); }

void Root::setTimeout(std::uint64_t delay_ms, std::function<void()> function) {
  using clock = boost::asio::steady_timer::clock_type;
  const auto now = clock::now();
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() - now).count();
  const auto delay = std::chrono::milliseconds(
      delay_ms >= static_cast<std::uint64_t>(limit) ? limit : static_cast<std::int64_t>(delay_ms));
  auto timer = std::make_shared<boost::asio::steady_timer>(async.ioContext(), now + delay);
  timer->async_wait([timer, function = std::move(function)](const boost::system::error_code& error) {
    if (!error) function();
  });
}

void Root::postMessage(StringView message, StringView category) {
  notifications.postMessage(message.str(), category.str());
}

void Root::readAllMessages() { notifications.readAll("*"); }

void Root::clearAllMessages() { notifications.clearAll("*"); }

bool Root::operationMode(std::string& mode) const {
  if (admin.mode.value.isUnset()) return false;
  mode = admin.mode.value.get();
  return true;
}

Device* Root::getMainDevice() const {
  Device* device = nullptr;
  forEachChild([&](const Vertex* child) {
    if (device) return;
    if (const auto* found = dynamic_cast<const Device*>(child)) device = const_cast<Device*>(found);
  });
  return device;
}

HTML& Root::renderSupportButton(HTML& element) const {
  if (const Device* device = getMainDevice()) device->renderSupportButton(element);
  return element;
}

HTML& Root::renderToolbarItems(HTML& element) const {
  renderSupportButton(element);
  interlocks.renderDrawerHTML(element);
  notifications.renderDrawerHTML(element);
  return element;
}

HTML& Root::renderHTML(HTML& element) const {
  for (const Component* component : getVisibleChildComponents()) component->renderHTML(element);
  return element;
}

std::string Root::getLabel() const { return net.hostname.value.get(); }
