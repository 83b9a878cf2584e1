#include "core/Service.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/PeriodGuard.h"
#include "std/logging.h"
#include "std/xtime.h"

struct Service::CycleTimer {
  explicit CycleTimer(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
};

namespace {

VTree service_defaults(const VTree& tree) {
  return VTree().set("icon", "automatic-updates").set("hidden", true).merge(tree);
}


}  // namespace

Service::Service(const VTree& tree)
    : ContextNode(service_defaults(tree)),
      rate(VTree(this)
               .set("name", "rate")
               .set("label", "Rate")
               .set("icon", "stopwatch")
               .set("detail", "The rate that the process event is emitted.")
               .set("value", "5")
               .set("units", "Hz")),
      period_ms(VTree(this)
                    .set("name", "period_ms")
                    .set("label", "Period")
                    .set("icon", "time")
                    .set("detail", "The period in milliseconds between each process cycle.")
                    .set("units", "ms")
                    .set("readonly", true)),
      timer_(std::make_unique<CycleTimer>(ioContext())) {
  get(EVENT_NODE_INITIALIZED).connect([this] { start(); });
}

Service::~Service() {
  Context::stop();
  join();
}

int Service::periodFor(double rate) {
  const double period = (1.0 / rate - 0.001) * 1000.0;
  if (std::isnan(period)) return 0;
  if (period >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (period <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(period);  // truncates toward zero
}

void Service::start() {
  rate.get(EVENT_VALUE_CHANGED).connect([this] { updatePeriod(); });
  updatePeriod();
  boost::asio::post(ioContext(), [this] { processCycle(); });
}

void Service::updatePeriod() {
  const double requested = rate.value.get();
  if (!period_guard::good_rate(requested)) {
    const double good = lastGoodRate_.load();
    LOG("Error: ", getPath(), " refused the rate ", requested,
        " Hz: a rate must be finite, at most 1 MHz and at least one cycle a day; kept ", good, " Hz");
    // Writing the good rate back runs this again with it.
    rate.value.set(good);
    return;
  }
  lastGoodRate_.store(requested);
  period_ms.value.setAlways(periodFor(requested));
}

void Service::processCycle() {
  xtime::now(xtime::cached_ns);
  emit(EVENT_PROCESS);
  Context::yield();
  const auto pause = static_cast<std::uint32_t>(period_ms.value.get());
  timer_->timer.expires_after(std::chrono::milliseconds(pause));
  timer_->timer.async_wait([this](const boost::system::error_code& error) {
    if (!error) processCycle();
  });
}
