/*
 * Simulates a source meter that is controlled by text lines over a local TCP connection and feeds
 * its output into the analog world. A server thread takes one client at a time, cuts the stream
 * into lines and passes each to answer, which changes the shared state or returns a reply. The
 * output follows its set level with an exponential lag in wall-clock time and is clipped by the
 * current or voltage limit at the load. Shared holds all of this under one mutex; the fault
 * settings there let a caller silence, split, fail or freeze the answers.
 */
#include "sim/SourceMeter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "sim/AnalogWorld.h"
#include "sim/MachineSection.h"
#include "std/logging.h"

namespace sim {

namespace {

// Sent without a line end, once for each connection.
constexpr const char* kSourceMeterGreeting = "2450 SMU ready> ";
// No reading the client parses: it holds no decimal point.
constexpr const char* kSourceMeterErrorLine = "ERROR -230, Data corrupt or stale";
// The noise of the instrument's zero, in A and V.
constexpr double kSourceMeterCurrentFloor = 1e-13;
constexpr double kSourceMeterVoltageFloor = 1e-7;

// The steady clock keeps the lag free of jumps when the system time is set.
double source_meter_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seven significant digits: 0.00123 becomes 1.230000e-03.
std::string source_meter_exponent(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6e", value);
  return text;
}

const char* source_meter_function(SourceMeter::Function function) {
  return function == SourceMeter::Function::voltage ? "smu.FUNC_DC_VOLTAGE" : "smu.FUNC_DC_CURRENT";
}

const char* source_meter_switch(bool on) { return on ? "smu.ON" : "smu.OFF"; }

// Searching backwards from position 0 can match only at the start of the line.
bool source_meter_starts(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

// The number after " = " of a setting line; false when there is none.
bool source_meter_number(const std::string& line, double& value) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  const char* begin = line.c_str() + equals + 1;
  char* end = nullptr;
  value = std::strtod(begin, &end);
  // No digits after the sign leaves end at begin, so "= smu.ON" gives false. The finite test
  // rejects the words inf and nan, which strtod accepts. Text behind the number is ignored.
  return end != begin && std::isfinite(value);
}

}  // namespace

// What the server thread, the tests and the analog world's source share.
struct SourceMeter::Shared {
  // Mutable, so that the analog world's source can lock it through its pointer to const.
  mutable std::mutex mutex;
  State state;
  double load_ohm = 1e6;
  double time_constant_s = 0.02;
  double relative_noise = 1e-8;
  // The sourced quantity moves from `from` towards `target` since `since`.
  double from = 0.0;
  double target = 0.0;
  double since = 0.0;
  std::vector<std::string> lines;
  // For each connection, the number of lines held when it was accepted.
  std::vector<std::size_t> connection_starts;
  bool measure_list = false;
  bool source_list = false;
  State measure_stored;
  State source_stored;
  bool silent = false;
  bool no_greeting = false;
  // 0 sends answers in one piece.
  std::size_t split_at = 0;
  std::chrono::milliseconds split_delay{0};
  int failing_reads = 0;
  bool stuck = false;
  double stuck_value = 0.0;
  // The fixed seed repeats the same random sequence for each new meter.
  std::mt19937_64 random{2450};

  // With the lock held.
  double sourced(double now) const {
    // No time constant means no lag, and the test avoids a division by zero. With from 0, target 1
    // and 0.02 s, the value is about 0.63 after 20 ms.
    if (time_constant_s <= 0) return target;
    return target + (from - target) * std::exp(-(now - since) / time_constant_s);
  }
  // Call after the level or the output switch has changed. The present value is computed first,
  // from the old target and start time, so the output goes on from where it stands instead of
  // jumping.
  void retarget() {
    const double now = source_meter_seconds();
    from = sourced(now);
    since = now;
    target = state.output ? state.level : 0.0;
  }
  // The present current and voltage at the load, the limit applied.
  void output(double& current, double& voltage) const {
    current = voltage = 0.0;
    // Switching off cuts the output at once; the lag goes on underneath and shows only if the
    // output is switched on again.
    if (!state.output) return;
    const double q = sourced(source_meter_seconds());
    // A load of zero or less would break the divisions below, so 1e6 ohm replaces it.
    const double r = load_ohm > 0 ? load_ohm : 1e6;
    if (state.source_function == Function::voltage) {
      voltage = q;
      current = voltage / r;
      // 10 V across 1e6 ohm would draw 1e-5 A; with a limit of 1e-6 A the current stays there and
      // the voltage drops to 1 V. copysign keeps the polarity.
      if (std::fabs(current) > state.ilimit) {
        current = std::copysign(state.ilimit, current);
        voltage = current * r;
      }
    } else {
      current = q;
      voltage = current * r;
      // The mirror case: 1e-3 A into 1e6 ohm would need 1000 V, so a limit of 20 V leaves 2e-5 A.
      if (std::fabs(voltage) > state.vlimit) {
        voltage = std::copysign(state.vlimit, voltage);
        current = voltage / r;
      }
    }
  }
};

// The meter's output as a source of the analog world; it keeps the shared
// state, so a world that outlives the meter reads its last output.
struct SourceMeter::Output : SignalSource {
  Output(std::shared_ptr<const Shared> shared, Function quantity) : shared_(std::move(shared)), quantity_(quantity) {}
  double sample(std::uint64_t) const override;

  std::shared_ptr<const Shared> shared_;
  Function quantity_;
};

double SourceMeter::Output::sample(std::uint64_t) const {
  // The meter lives in wall-clock time: the sim time does not move its lag.
  std::lock_guard<std::mutex> lock(shared_->mutex);
  double current = 0.0, voltage = 0.0;
  shared_->output(current, voltage);
  return quantity_ == SourceMeter::Function::current ? current : voltage;
}

SourceMeter::SourceMeter() : SourceMeter(Options{}) {}

// A socket failure does not throw: it is logged and leaves a meter without a server thread, whose
// state and outputs still work. The thread starts last, when all that it reads is set.
SourceMeter::SourceMeter(Options options) : options_(options), shared_(std::make_shared<Shared>()) {
  shared_->load_ohm = options.load_ohm;
  shared_->time_constant_s = options.time_constant_s;
  shared_->relative_noise = options.relative_noise;
  shared_->since = source_meter_seconds();
  shared_->state = options.reset_state;
  shared_->retarget();

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    LOG("Error: ", logging::errno_text(), " simulated source meter socket");
    return;
  }
  const int on = 1;
  // Lets a restarted sim bind a fixed port again while old connections still linger in the kernel.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(options.port));
  socklen_t length = sizeof address;
  // Port 0 lets the kernel choose, so the address is read back to learn the real port.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 4) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    LOG("Error: ", logging::errno_text(), " simulated source meter on 127.0.0.1:", options.port);
    ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The server looks at the flag between its short polls. It must have ended before the listening
// socket is closed, or it could poll a descriptor that is no longer its own.
SourceMeter::~SourceMeter() {
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

// Null means that there is no section, that a value was refused or that the port could not be
// opened.
std::unique_ptr<SourceMeter> SourceMeter::fromDocument(const std::string& document, AnalogWorld& world) {
  auto section = machine_section(document, "source meter");
  if (!section) return nullptr;
  std::unique_ptr<SourceMeter> meter;
  try {
    Options options;
    options.port = section->value("port", 0);
    options.load_ohm = section->value("load_ohm", options.load_ohm);
    // The document gives milliseconds and the options hold seconds; the default is scaled up and
    // back, so an absent key leaves it in place.
    options.time_constant_s = section->value("time_constant_ms", options.time_constant_s * 1000.0) / 1000.0;
    options.reading_s = section->value("reading_ms", options.reading_s * 1000.0) / 1000.0;
    const std::string source = section->value("source", std::string("source_meter"));
    const std::string quantity = section->value("quantity", std::string("current"));
    if (options.port < 0 || options.port > 65535) throw std::invalid_argument("port out of range");
    if (quantity != "current" && quantity != "voltage") throw std::invalid_argument("quantity " + quantity);
    if (auto reset = section->find("reset"); reset != section->end()) {
      if (!reset->is_object()) throw std::invalid_argument("reset is not an object");
      // An absent key yields the name of the fallback and so keeps the present function.
      auto function = [&](const char* key, Function fallback) {
        const std::string name = reset->value(key, std::string(fallback == Function::current ? "current" : "voltage"));
        if (name != "current" && name != "voltage") throw std::invalid_argument(std::string("reset ") + key + " " + name);
        return name == "current" ? Function::current : Function::voltage;
      };
      State& state = options.reset_state;
      state.source_function = function("source", state.source_function);
      state.measure_function = function("measure", state.measure_function);
      state.level = reset->value("level", state.level);
      // The limits are compared with magnitudes, so a negative one would count as exceeded at any
      // output.
      state.ilimit = std::fabs(reset->value("ilimit", state.ilimit));
      state.vlimit = std::fabs(reset->value("vlimit", state.vlimit));
      state.output = reset->value("output", state.output);
    }
    meter = std::make_unique<SourceMeter>(options);
    meter->attach(world, source, quantity == "current" ? Function::current : Function::voltage);
  } catch (const std::exception& error) {
    LOG("Error: sim/machine.json source meter not taken: ", error.what());
    return nullptr;
  }
  if (!meter->listening()) return nullptr;
  return meter;
}

SourceMeter::State SourceMeter::state() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->state;
}

void SourceMeter::setState(const State& state) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  const bool function_changed = state.source_function != shared_->state.source_function;
  // The whole state changes under one lock, so a reading never mixes old and new settings. The
  // retarget below has to follow, as it takes the level and the output switch from the new state.
  shared_->state = state;
  if (function_changed) shared_->from = 0.0;
  shared_->retarget();
}

// Restores the settings only; the line "reset()" from a client also drops both configuration
// lists.
void SourceMeter::reset() { setState(options_.reset_state); }

// The true output, without the noise or the forced faults that a client's reading can carry.
double SourceMeter::outputCurrent() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  double current = 0.0, voltage = 0.0;
  shared_->output(current, voltage);
  return current;
}

double SourceMeter::outputVoltage() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  double current = 0.0, voltage = 0.0;
  shared_->output(current, voltage);
  return voltage;
}

void SourceMeter::attach(AnalogWorld& world, const std::string& name, Function quantity) {
  world.setSource(name, std::make_shared<Output>(shared_, quantity));
}

// Returns a copy, so the caller can go through it while the server thread adds lines.
std::vector<std::string> SourceMeter::lines() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->lines;
}

// With nothing cleared in between, 0 and 3 mean that the first connection sent three lines.
std::vector<std::size_t> SourceMeter::connectionStarts() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->connection_starts;
}

void SourceMeter::clearLines() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->lines.clear();
}

// Lines are still recorded and carried out; only the greeting and the answers are held back.
void SourceMeter::setSilent(bool on) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->silent = on;
}

void SourceMeter::setNoGreeting(bool on) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->no_greeting = on;
}

// Applies from the next line received. An answer no longer than at_byte still goes out whole.
void SourceMeter::splitAnswers(std::size_t at_byte, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->split_at = at_byte;
  shared_->split_delay = delay;
}

// The next count readings give the error line, even while the readings are stuck.
void SourceMeter::failReadings(int count) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->failing_reads = count;
}

void SourceMeter::stickReadings(double value) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->stuck = true;
  shared_->stuck_value = value;
}

void SourceMeter::unstickReadings() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->stuck = false;
}

// Only sets a flag, which the session checks between reads; lines already received are answered
// first.
void SourceMeter::closeConnection() { close_now_.store(true); }

void SourceMeter::serve() {
  while (!stopping_.load()) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The short wait bounds how long the destructor waits for an idle server.
    if (::poll(&waiting, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A close asked for before this connection concerns an earlier one.
    close_now_.store(false);
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->connection_starts.push_back(shared_->lines.size());
    }
    connections_.fetch_add(1);
    connected_.store(true);
    // Runs until the connection ends, so a second client waits in the listen queue meanwhile.
    session(fd);
    ::close(fd);
    connected_.store(false);
  }
}

// Returns when the peer closes, a send or receive fails, or a stop or close is asked for. The
// caller closes the descriptor.
void SourceMeter::session(int fd) {
  bool greet = false;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    greet = !shared_->silent && !shared_->no_greeting;
  }
  if (greet && !writeAll(fd, kSourceMeterGreeting)) return;
  std::string pending;
  char chunk[1024];
  while (!stopping_.load() && !close_now_.load()) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) continue;
    const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
    // 0 means that the peer has closed, a negative count is an error.
    if (count <= 0) return;
    pending.append(chunk, static_cast<std::size_t>(count));
    std::size_t end;
    // TCP keeps no line borders: one chunk may hold several lines or only part of one. After
    // "reset()\nsmu." the first line is answered and "smu." waits for the rest.
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // Accepts clients that end their lines with CR LF; the comparisons in answer need the bare
      // text.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      bool silent = false;
      std::size_t split_at = 0;
      std::chrono::milliseconds delay{0};
      {
        // The settings are copied out because the sleeps and sends must not hold the lock, and
        // answer takes the same mutex itself.
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->lines.push_back(line);
        silent = shared_->silent;
        split_at = shared_->split_at;
        delay = shared_->split_delay;
      }
      // A reading takes its aperture before the answer, outside the lock: the
      // output stays readable by the world meanwhile.
      if (line == "print(smu.measure.read())" && options_.reading_s > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(options_.reading_s));
      // Called also when silent, so the state keeps following the client's lines.
      std::string reply = answer(line);
      if (silent || reply.empty()) continue;
      // Split at 5, "1.230000e-03" goes out as "1.230" and, after the delay, the rest with its
      // line end.
      if (split_at > 0 && reply.size() > split_at) {
        if (!writeAll(fd, reply.substr(0, split_at))) return;
        std::this_thread::sleep_for(delay);
        if (!writeAll(fd, reply.substr(split_at))) return;
      } else if (!writeAll(fd, reply)) {
        return;
      }
    }
  }
}

bool SourceMeter::writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // Without MSG_NOSIGNAL a client that has gone would raise SIGPIPE and could end the whole
    // process. send may also take only part of the text, hence the loop.
    const ssize_t count = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

// Takes the lock itself. The forced error comes before the stuck value, and the stuck value before
// a real measurement.
std::string SourceMeter::reading() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  Shared& s = *shared_;
  if (s.failing_reads > 0) {
    --s.failing_reads;
    return std::string(kSourceMeterErrorLine) + "\n";
  }
  if (s.stuck) return source_meter_exponent(s.stuck_value) + "\n";
  double current = 0.0, voltage = 0.0;
  s.output(current, voltage);
  const bool volts = s.state.measure_function == Function::voltage;
  const double value = volts ? voltage : current;
  const double floor = volts ? kSourceMeterVoltageFloor : kSourceMeterCurrentFloor;
  std::normal_distribution<double> noise(0.0, 1.0);
  // The spread has a part in proportion to the value and a fixed floor. For 1e-3 A and a relative
  // noise of 1e-8 it is 1e-11 + 1e-13 A; at zero only the floor is left.
  const double noisy = value + noise(s.random) * (std::fabs(value) * s.relative_noise + floor);
  return source_meter_exponent(noisy) + "\n";
}

// Lines must match letter for letter, blanks included. An empty result means that nothing is sent,
// which is the case for settings and for unknown lines; the latter are logged.
std::string SourceMeter::answer(const std::string& line) {
  // Must come before the lock below: reading locks the same mutex, which is not recursive.
  if (line == "print(smu.measure.read())") return reading();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  Shared& s = *shared_;
  State& state = s.state;
  double number = 0.0;
  if (line == "reset()") {
    state = options_.reset_state;
    s.from = 0.0;
    s.retarget();
    s.measure_list = s.source_list = false;
    return "";
  }
  if (line == "smu.measure.configlist.create(\"MeasureConfig\")") {
    s.measure_list = true;
    return "";
  }
  if (line == "smu.measure.configlist.store(\"MeasureConfig\")") {
    // A snapshot: later settings do not change what the query reports.
    s.measure_stored = state;
    return "";
  }
  if (line == "smu.measure.configlist.delete(\"MeasureConfig\")") {
    s.measure_list = false;
    return "";
  }
  if (line == "print(smu.measure.configlist.query(\"MeasureConfig\",1))") {
    // The query needs a create that no delete or reset has undone since.
    if (!s.measure_list) return std::string(kSourceMeterErrorLine) + "\n";
    const State& stored = s.measure_stored;
    return std::string("smu.measure.func = ") + source_meter_function(stored.measure_function) +
           ", smu.measure.autorange = " + source_meter_switch(stored.measure_autorange) +
           ", smu.measure.nplc = 1\n";
  }
  if (line == "smu.source.configlist.create(\"SourceConfig\")") {
    s.source_list = true;
    return "";
  }
  if (line == "smu.source.configlist.store(\"SourceConfig\")") {
    s.source_stored = state;
    return "";
  }
  if (line == "smu.source.configlist.delete(\"SourceConfig\")") {
    s.source_list = false;
    return "";
  }
  if (line == "print(smu.source.configlist.query(\"SourceConfig\",1))") {
    if (!s.source_list) return std::string(kSourceMeterErrorLine) + "\n";
    const State& stored = s.source_stored;
    // Reports the stored values, not the present ones, and the limits as magnitudes.
    return std::string("smu.source.func = ") + source_meter_function(stored.source_function) +
           ", smu.source.autorange = " + source_meter_switch(stored.source_autorange) +
           ", smu.source.ilimit.level = " + source_meter_exponent(stored.ilimit) +
           ", smu.source.vlimit.level = " + source_meter_exponent(stored.vlimit) +
           ", smu.source.level = " + source_meter_exponent(stored.level) + ", smu.source.readback = smu.ON\n";
  }
  if (line == "smu.measure.func = smu.FUNC_DC_CURRENT") {
    state.measure_function = Function::current;
  } else if (line == "smu.measure.func = smu.FUNC_DC_VOLTAGE") {
    state.measure_function = Function::voltage;
  } else if (line == "smu.measure.autorange = smu.ON" || line == "smu.measure.autorange = smu.OFF") {
    // The last letter tells the two accepted lines apart: N of ON, F of OFF.
    state.measure_autorange = line.back() == 'N';
  } else if (line == "smu.source.func = smu.FUNC_DC_CURRENT" || line == "smu.source.func = smu.FUNC_DC_VOLTAGE") {
    // T ends CURRENT and E ends VOLTAGE.
    const Function function = line.back() == 'T' ? Function::current : Function::voltage;
    // Naming the present function again leaves the level and the lag alone.
    if (function != state.source_function) {
      // A new function starts from the reset level of the instrument.
      state.source_function = function;
      state.level = 0.0;
      s.from = 0.0;
      s.retarget();
    }
  } else if (line == "smu.source.autorange = smu.ON" || line == "smu.source.autorange = smu.OFF") {
    state.source_autorange = line.back() == 'N';
  } else if (line == "smu.source.highc = smu.ON" || line == "smu.source.highc = smu.OFF") {
    state.high_capacitance = line.back() == 'N';
  } else if (line == "smu.terminals = smu.TERMINALS_FRONT" || line == "smu.terminals = smu.TERMINALS_REAR") {
    // R ends REAR and T ends FRONT.
    state.rear_terminals = line.back() == 'R';
  } else if (line == "smu.source.output = smu.ON" || line == "smu.source.output = smu.OFF") {
    state.output = line.back() == 'N';
    // The switch changes the target, so the lag has to start anew from here.
    s.retarget();
  } else if (source_meter_starts(line, "smu.source.level =") && source_meter_number(line, number)) {
    state.level = number;
    s.retarget();
  } else if (source_meter_starts(line, "smu.source.ilimit.level =") && source_meter_number(line, number)) {
    // No retarget is needed: the limits act after the lag, whenever the output is computed.
    state.ilimit = std::fabs(number);
  } else if (source_meter_starts(line, "smu.source.vlimit.level =") && source_meter_number(line, number)) {
    state.vlimit = std::fabs(number);
  } else {
    LOG("Error: ", "simulated source meter: unknown line ", line);
  }
  return "";
}

}  // namespace sim
