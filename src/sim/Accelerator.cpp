/*
 * Simulates a room selector and a set of beam stops around the machine's GPIO lines and analog
 * world. A change on the command lines only records a pending room and its due time; tick() later
 * makes it current and drives the selected and readback lines. tick() also moves each stop
 * according to its analog command and reports limit switches that changed. Shared state is guarded
 * by mutex_, while lines and analog outputs are driven after it is released, from copies taken
 * under the lock, so that GPIO listeners do not run with it held.
 */
#include "sim/Accelerator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "sim/AnalogWorld.h"
#include "sim/Machine.h"
#include "sim/MachineSection.h"
#include "std/logging.h"

namespace sim {

namespace {

// An unknown name throws, which makes fromDocument() reject the section instead of running without
// the requested fault.
Accelerator::StopFault accelerator_stop_fault(const std::string& name) {
  if (name.empty() || name == "none") return Accelerator::StopFault::none;
  if (name == "stuck") return Accelerator::StopFault::stuck;
  if (name == "both switches") return Accelerator::StopFault::both_switches;
  throw std::invalid_argument("no such fault: " + name);
}

std::uint64_t accelerator_ns(double ms) { return static_cast<std::uint64_t>(std::llround(ms * 1e6)); }

}  // namespace

Accelerator::Accelerator(Machine& machine, Settings settings)
    : machine_(machine),
      command_0_(gpio_line(machine, "gpio2/22")),
      command_1_(gpio_line(machine, "gpio2/24")),
      selected_0_(gpio_line(machine, "gpio1/14")),
      selected_1_(gpio_line(machine, "gpio0/27")),
      readback_0_(gpio_line(machine, "gpio2/1")),
      readback_1_(gpio_line(machine, "gpio0/22")) {
  // The negated comparison also rejects NaN, which a plain "< 0" test would let through. The
  // travel_ms check below does the same, and keeps the divisor in tick() above 0.
  if (!(settings.switching_ms >= 0)) throw std::invalid_argument("switching_ms must not be negative");
  switching_ns_ = accelerator_ns(settings.switching_ms);
  for (BeamStop& stop : settings.beam_stops) {
    if (stop.command.empty() || stop.in.empty() || stop.out.empty())
      throw std::invalid_argument("a beam stop without its command, in or out");
    if (!(stop.travel_ms > 0)) throw std::invalid_argument("travel_ms must be above 0");
    stops_.push_back(Stop{std::move(stop)});
  }
  std::vector<Level> levels;
  int room = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The room is a two-bit number, command_0_ being bit 0 and command_1_ bit 1, so high levels on
    // both mean room 3. At start it is taken over without the switching delay.
    room_ = int(command_0_.bank->level(command_0_.line)) + 2 * int(command_1_.bank->level(command_1_.line));
    room = room_;
    // No switch level has been driven yet, so all of them are requested, not just changes.
    levels = switchLevels(true);
  }
  driveRoom(room);
  drive(levels);
  // Both command lines are on gpio2, so one listener covers them. It captures this, which is why
  // the destructor has to remove it.
  listener_ = command_0_.bank->addListener([this](unsigned line, bool) { onCommandLine(line); });
}

Accelerator::~Accelerator() { command_0_.bank->removeListener(listener_); }

// Returns null both when the section is absent and when it is rejected; only the second is logged.
// One bad beam stop rejects the whole section.
std::shared_ptr<Accelerator> Accelerator::fromDocument(Machine& machine, const std::string& document) {
  auto section = machine_section(document, "accelerator");
  if (!section) return nullptr;
  try {
    if (!section->is_object()) throw std::invalid_argument("not an object");
    Settings settings;
    settings.switching_ms = section->value("switching_ms", settings.switching_ms);
    if (section->contains("beam stops")) {
      for (const auto& entry : section->at("beam stops")) {
        BeamStop stop;
        stop.command = entry.at("command").get<std::string>();
        stop.in = entry.at("in").get<std::string>();
        stop.out = entry.at("out").get<std::string>();
        stop.travel_ms = entry.value("travel_ms", stop.travel_ms);
        stop.fault = accelerator_stop_fault(entry.value("fault", std::string()));
        settings.beam_stops.push_back(std::move(stop));
      }
    }
    auto accelerator = std::make_shared<Accelerator>(machine, std::move(settings));
    machine.startFirmware(accelerator, FirmwareSite{&machine});
    return accelerator;
  } catch (const std::exception& e) {
    LOG("Error: sim/machine.json accelerator not taken: ", e.what());
    return nullptr;
  }
}

void Accelerator::onCommandLine(unsigned line) {
  // The bank's other lines, the readback among them, come here too.
  if (line != command_0_.line && line != command_1_.line) return;
  const int room = int(command_0_.bank->level(command_0_.line)) + 2 * int(command_1_.bank->level(command_1_.line));
  std::lock_guard<std::mutex> lock(mutex_);
  // Repeating the pending room does not restart the delay, but a different room does. Going from
  // room 0 to 3 takes two line changes; if they lie closer together than the delay, the room
  // between them is never selected.
  if (pending_ && room == pending_room_) return;
  if (!pending_ && room == room_) return;
  pending_ = true;
  pending_room_ = room;
  pending_due_ns_ = machine_.nowNs() + switching_ns_;
}

int Accelerator::selectedRoom() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return room_;
}

double Accelerator::stopPosition(std::size_t stop) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stops_.at(stop).position;
}

void Accelerator::setStopFault(std::size_t stop, StopFault fault) {
  std::vector<Level> levels;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stops_.at(stop).settings.fault = fault;
    levels = switchLevels(false);
  }
  drive(levels);
}

// Needs mutex_ held once construction is over. Position 0 is fully in and 1 fully out; between
// them both switches are low unless the fault forces both high. The new levels are remembered
// here, so the caller must drive the returned list: a dropped change is not reported again.
std::vector<Accelerator::Level> Accelerator::switchLevels(bool all) {
  std::vector<Level> levels;
  for (Stop& stop : stops_) {
    const bool both = stop.settings.fault == StopFault::both_switches;
    const bool in = both || stop.position <= 0.0;
    const bool out = both || stop.position >= 1.0;
    if (all || in != stop.in) levels.push_back({stop.settings.in, in});
    if (all || out != stop.out) levels.push_back({stop.settings.out, out});
    stop.in = in;
    stop.out = out;
  }
  return levels;
}

void Accelerator::driveRoom(int room) {
  selected_0_.bank->setInput(selected_0_.line, (room & 1) != 0);
  selected_1_.bank->setInput(selected_1_.line, (room & 2) != 0);
  readback_0_.bank->setInput(readback_0_.line, (room & 1) != 0);
  readback_1_.bank->setInput(readback_1_.line, (room & 2) != 0);
}

void Accelerator::drive(const std::vector<Level>& levels) {
  for (const Level& level : levels) machine_.analog().drive(level.output, level.high ? kSwitchVolts : 0.0);
}

void Accelerator::tick(std::uint64_t dt_ns) {
  AnalogWorld& world = machine_.analog();
  std::vector<bool> commands;
  commands.reserve(stops_.size());
  // The commands are sampled before locking. That works because the list of stops and their
  // command names stay as the constructor left them; only fault, position and switch states change
  // later.
  for (const Stop& stop : stops_) commands.push_back(world.input(stop.settings.command) > kCommandThresholdVolts);
  std::vector<Level> levels;
  int room = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_ && machine_.nowNs() >= pending_due_ns_) {
      pending_ = false;
      room_ = pending_room_;
      room = room_;
    }
    for (std::size_t i = 0; i < stops_.size(); ++i) {
      Stop& stop = stops_[i];
      // A stuck stop keeps its position, and its switches go on reporting that position.
      if (stop.settings.fault == StopFault::stuck) continue;
      // The step is a fraction of the full travel: 10 ms of a 500 ms travel is 0.02, so about 50
      // such ticks cross it. The clamps make the ends exactly 0.0 and 1.0, which switchLevels()
      // compares against.
      const double step = double(dt_ns) / (stop.settings.travel_ms * 1e6);
      stop.position = commands[i] ? std::min(1.0, stop.position + step) : std::max(0.0, stop.position - step);
    }
    levels = switchLevels(false);
  }
  if (room >= 0) driveRoom(room);
  drive(levels);
}

std::uint64_t Accelerator::idleUntilNs(std::uint64_t now_ns) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t poll = now_ns + kPollNs;
  // Stop commands are analog and have no listener here, so the wait never exceeds kPollNs. A
  // pending room shortens it, and an overdue one gives now_ns rather than a time in the past.
  return pending_ ? std::min(poll, std::max(now_ns, pending_due_ns_)) : poll;
}

}  // namespace sim
