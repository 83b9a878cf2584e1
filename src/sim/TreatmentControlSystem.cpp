/*
 * Acts as the treatment control system towards the console, as a Channel Access client on its own
 * thread. The thread alternates between letting the library deliver callbacks and running step(),
 * which repairs channels, sends the periodic values and advances the treatment state. The
 * console's reported state and dose drive that state, and the state switches the simulated beam
 * pulses. Channel records belong to this thread alone, while the stop flag is guarded by a mutex
 * and the adjustable settings are atomics.
 */
#include "sim/TreatmentControlSystem.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "epics/caClientLibrary.h"
#include "sim/AnalogWorld.h"
#include "sim/Hl340CounterFirmware.h"
#include "sim/MachineSection.h"
#include "sim/SignalSources.h"
#include "std/logging.h"
#include "std/platform/threads.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kDbrLong = 5;
constexpr long kDbrDouble = 6;
constexpr auto kHeartbeatPeriod = std::chrono::milliseconds(100);
// The library's search for a name backs off to long pauses while the server
// is not up yet; a channel that has not connected for this long is made
// again, which searches again at once.
constexpr auto kSearchAgain = std::chrono::seconds(2);
constexpr double kEventWait = 0.02;
// Above every thread that runs at the default policy, as the control
// system's own host would be: a loaded machine does not stretch its beat
// past the console's time-out.
constexpr int kThreadPriority = 20;
constexpr unsigned short kDefaultPort = 5064;

// The console's state for the TCS as it reports it in ":FUNC_STATE".
constexpr int kConsoleReady = 3, kConsoleIrradiation = 4;

}  // namespace

// Named, not anonymous: the link's record below holds these.
namespace tcs_link {

// The library keeps this record's address as its user pointer, so the record must not move while
// its channel is open.
struct Channel {
  explicit Channel(const char* name_suffix) : suffix(name_suffix) {}
  const char* suffix;
  std::string name;
  chid id = nullptr;
  evid subscription = nullptr;
  bool connected = false;
  Clock::time_point since{};
  // Monitored channels: the subscription's type and the latest value.
  long monitor_type = -1;
  bool has_value = false;
  double value = std::numeric_limits<double>::quiet_NaN();
};

// Runs inside ca_pend_event() on the link's thread, since the context allows no preemptive
// callbacks; that is why no lock is taken. Stamping the time on a loss gives the library the full
// kSearchAgain to reconnect by itself.
void on_connection(connection_handler_args args) {
  auto* channel = static_cast<Channel*>(ca_puser(args.chid));
  if (!channel) return;
  channel->connected = args.op == ca_client::kConnectionUp;
  channel->since = Clock::now();
}

void on_value(event_handler_args args) {
  auto* channel = static_cast<Channel*>(args.usr);
  if (!channel || args.status != ca_client::kNormal || !args.dbr || args.count < 1) return;
  if (args.type == kDbrLong) {
    std::int32_t value = 0;
    // The payload is copied bytewise because dbr is an untyped pointer with no promise of
    // alignment here.
    std::memcpy(&value, args.dbr, sizeof value);
    channel->value = value;
  } else if (args.type == kDbrDouble) {
    std::memcpy(&channel->value, args.dbr, sizeof channel->value);
  } else {
    return;
  }
  channel->has_value = true;
}

// The time stamp starts the search time-out. If creation fails the id stays null and the channel
// stays unconnected, so step() tries again after kSearchAgain.
void open_channel(Channel& channel) {
  channel.connected = false;
  channel.subscription = nullptr;
  channel.since = Clock::now();
  chid id = nullptr;
  if (ca_create_channel(channel.name.c_str(), &on_connection, &channel, 0, &id) != ca_client::kNormal) id = nullptr;
  channel.id = id;
}

// Clearing a channel also ends its subscription in the library, so the handle is just forgotten.
// The last monitored value is kept and goes on being used until a new one arrives.
void close_channel(Channel& channel) {
  if (channel.id) ca_clear_channel(channel.id);
  channel.id = nullptr;
  channel.subscription = nullptr;
  channel.connected = false;
}

// A value for an unconnected channel is dropped, not queued; the next beat sends the current one.
// A successful put is only buffered until the library flushes.
bool put_long(Channel& channel, std::int32_t value) {
  return channel.connected && ca_array_put(kDbrLong, 1, channel.id, &value) == ca_client::kNormal;
}

bool put_double(Channel& channel, double value) {
  return channel.connected && ca_array_put(kDbrDouble, 1, channel.id, &value) == ca_client::kNormal;
}

// The process's Channel Access settings point the library at the program's
// server only: no broadcast search into the host's networks.
void point_at_loopback(unsigned short port) {
  const std::string list = "127.0.0.1:" + std::to_string(port);
  const auto set = [](const char* name, const std::string& value) {
    const char* current = std::getenv(name);
    // The environment is touched only where it differs from the wanted value.
    if (!current || value != current) ::setenv(name, value.c_str(), 1);
  };
  set("EPICS_CA_ADDR_LIST", list);
  set("EPICS_CA_AUTO_ADDR_LIST", "NO");
}

// The configured port wins, then the environment variable, then the default. The variable counts
// only if the whole text is a number in range: "5070" is taken, while "5070x" and "0" fall through
// to the default.
unsigned short server_port(unsigned short configured) {
  if (configured != 0) return configured;
  if (const char* text = std::getenv("EPICS_CAS_SERVER_PORT")) {
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && port > 0 && port < 65536) return static_cast<unsigned short>(port);
  }
  return kDefaultPort;
}

}  // namespace tcs_link

using namespace tcs_link;

// Lives on the stack of run() and is used by that thread only. It must not be copied, because
// "all" points at its own members.
struct TreatmentControlSystem::Link {
  Channel heartbeat{":CONTROL_SYSTEM_HEARTBEAT"};
  Channel authorization{":AUTHORIZATION_CODE"};
  Channel session{":SESSION_ID_INT"};
  Channel permit{":TCS_READY_PERMIT_GRANTED"};
  Channel threshold{":MAX_THRESHOLD"};
  Channel tdcs{":TDCS_STATE"};
  Channel func_state{":FUNC_STATE"};
  Channel dose{":DELIVERED_DOSE"};
  Channel* all[8] = {&heartbeat, &authorization, &session, &permit, &threshold, &tdcs, &func_state, &dose};
  std::int32_t count = 0;
  // Starts at the clock's epoch, so the first step() finds a beat due at once.
  Clock::time_point next_beat{};
};

TreatmentControlSystem::TreatmentControlSystem(AnalogWorld& world, Settings settings)
    : world_(world),
      settings_(std::move(settings)),
      silent_heartbeat_(settings_.silent_heartbeat),
      max_threshold_(settings_.max_threshold),
      authorization_code_(settings_.authorization_code) {}

TreatmentControlSystem::~TreatmentControlSystem() { stop(); }

// Returns a started peer, or null when the section is absent or anything in it is wrong. A value
// of the wrong JSON type throws as well and ends in the same logged refusal; keys left out keep
// their defaults.
std::unique_ptr<TreatmentControlSystem> TreatmentControlSystem::fromDocument(AnalogWorld& world,
                                                                           const std::string& document) {
  auto section = machine_section(document, "treatment control system");
  if (!section) return nullptr;
  try {
    if (!section->is_object()) throw std::invalid_argument("not an object");
    Settings settings;
    settings.prefix = section->value("prefix", settings.prefix);
    settings.authorization_code = section->value("authorization_code", settings.authorization_code);
    settings.session_id = section->value("session_id", settings.session_id);
    settings.ready_permit = section->value("ready_permit", settings.ready_permit);
    settings.max_threshold = section->value("max_threshold", settings.max_threshold);
    settings.prescription = section->value("prescription", settings.prescription);
    settings.pulse_rate = section->value("pulse_rate", settings.pulse_rate);
    settings.silent_heartbeat = section->value("silent_heartbeat", settings.silent_heartbeat);
    // Read as an int so that the range can be checked before narrowing: 70000 would otherwise
    // become 4464. Zero stands for "not configured" and leaves the choice to server_port().
    const int port = section->value("port", 0);
    if (port < 0 || port > 65535) throw std::invalid_argument("port is not a port");
    settings.port = static_cast<unsigned short>(port);
    if (!std::isfinite(settings.prescription) || settings.prescription <= 0)
      throw std::invalid_argument("prescription is not above 0");
    if (!std::isfinite(settings.pulse_rate) || settings.pulse_rate < 0)
      throw std::invalid_argument("pulse_rate is not a rate");
    auto peer = std::make_unique<TreatmentControlSystem>(world, std::move(settings));
    peer->start();
    return peer;
  } catch (const std::exception& e) {
    LOG("Error: sim/machine.json treatment control system not taken: ", e.what());
    return nullptr;
  }
}

void TreatmentControlSystem::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  // The pulse source is in place, switched off, before the thread can run its first step.
  driveBeam(false);
  thread_ = std::thread([this] { run(); });
}

void TreatmentControlSystem::stop() {
  {
    // The lock is released before the join, because run() takes the same mutex each round and
    // could otherwise never see the flag.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

void TreatmentControlSystem::run() {
  // Its own: the thread that started this one passes no priority on.
  threads::set_name(threads::current_id(), "sim/tcs");
  threads::set_priority(threads::current_id(), kThreadPriority);
  // The settings must be in the environment before the context is made, as the library reads them
  // from there.
  point_at_loopback(server_port(settings_.port));
  // The context belongs to the thread that creates it, so it is made, used and destroyed here.
  if (ca_context_create(ca_disable_preemptive_callback) != ca_client::kNormal) {
    LOG("Error: ", "the simulated treatment control system has no Channel Access context");
    return;
  }
  {
    Link link;
    link.func_state.monitor_type = kDbrLong;
    link.dose.monitor_type = kDbrDouble;
    for (Channel* channel : link.all) {
      channel->name = settings_.prefix + channel->suffix;
      open_channel(*channel);
    }
    ca_flush_io();
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) break;
      }
      // Up to the next beat, not past it.
      const double until_beat = std::chrono::duration<double>(link.next_beat - Clock::now()).count();
      // The lower limit matters: Channel Access takes a timeout of 0 as waiting for ever. A beat
      // 50 ms away gives a 20 ms wait, one 5 ms away gives 5 ms, and an overdue one gives 1 ms.
      // The upper limit also bounds how long a stop request goes unnoticed here.
      ca_pend_event(std::clamp(until_beat, 0.001, kEventWait));
      step(link);
      ca_flush_io();
    }
    // The channels are cleared while their records and the context still exist, since callbacks
    // point into the records.
    for (Channel* channel : link.all) close_channel(*channel);
  }
  ca_context_destroy();
  // Whatever state the treatment was in, the beam does not outlast the thread.
  driveBeam(false);
}

void TreatmentControlSystem::step(Link& link) {
  const Clock::time_point now = Clock::now();
  for (Channel* channel : link.all) {
    if (!channel->connected && now - channel->since > kSearchAgain) {
      close_channel(*channel);
      open_channel(*channel);
    }
    // A subscription is made once the channel is connected, and a failed attempt is repeated next
    // round. It is kept over a short loss, as the library renews it on reconnecting; only
    // reopening the channel calls for a new one.
    if (channel->connected && channel->monitor_type >= 0 && !channel->subscription) {
      evid subscription = nullptr;
      if (ca_create_subscription(channel->monitor_type, 1, channel->id, ca_client::kValueMask, &on_value, channel,
                                 &subscription) == ca_client::kNormal)
        channel->subscription = subscription;
    }
  }

  if (now >= link.next_beat) {
    // On the beat's own schedule: a late round does not push the beats
    // after it later; one that missed a whole period starts afresh.
    link.next_beat += kHeartbeatPeriod;
    // With a beat due at 1000 ms, a round at 1030 sets the next for 1100. A round at 1250 finds
    // 1100 already past and sets 1350, so missed beats are not sent in a burst.
    if (link.next_beat <= now) link.next_beat = now + kHeartbeatPeriod;
    // Silence also stops the count, so the beat resumes with the next number, without a gap.
    if (!silent_heartbeat_.load()) put_long(link.heartbeat, ++link.count);
    // The unchanged values are sent again on every beat, so a server that restarts has them within
    // one beat of its channels connecting.
    put_long(link.authorization, authorization_code_.load());
    put_long(link.session, settings_.session_id);
    put_long(link.permit, settings_.ready_permit ? 1 : 0);
    put_double(link.threshold, max_threshold_.load());
    put_long(link.tdcs, state_.load());
  }

  // Before the first report the value is -1, which matches no console state and holds the
  // treatment where it is.
  const int console = link.func_state.has_value ? static_cast<int>(link.func_state.value) : -1;
  // At most one transition is made per round, and only forwards: idle, ready, beam_on, complete.
  // Nothing in this switch leaves complete.
  switch (state_.load()) {
    case idle:
      if (console == kConsoleReady) setState(link, ready);
      break;
    case ready:
      if (console == kConsoleIrradiation) setState(link, beam_on);
      break;
    case beam_on:
      if (link.dose.has_value && link.dose.value >= settings_.prescription) setState(link, complete);
      break;
    default:
      break;
  }
}

// The new state is sent at once instead of waiting for the beat; if the put is dropped, the next
// beat carries it.
void TreatmentControlSystem::setState(Link& link, State state) {
  state_.store(state);
  driveBeam(state == beam_on);
  put_long(link.tdcs, state);
}

// Switching replaces the source with a new one rather than changing the old, so a reader still
// holding the old one is undisturbed.
void TreatmentControlSystem::driveBeam(bool on) {
  world_.setSource(hl340::kPulseSource, std::make_shared<PulseSource>(settings_.pulse_rate, on));
}

}  // namespace sim
