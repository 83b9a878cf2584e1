#include "sim/BeamStopDrive.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "sim/AnalogWorld.h"
#include "sim/Machine.h"
#include "sim/MachineSection.h"
#include "std/logging.h"

namespace sim {

namespace {

// The velocity monitor of one motion: its voltage from the start to the end
// of the motion, 0 before and after.
class MotionVelocity : public SignalSource {
 public:
  MotionVelocity(std::uint64_t start_ns, std::uint64_t end_ns, double volts)
      : start_ns_(start_ns), end_ns_(end_ns), volts_(volts) {}
  double sample(std::uint64_t now_ns) const override {
    return now_ns >= start_ns_ && now_ns < end_ns_ ? volts_ : 0.0;
  }

 private:
  std::uint64_t start_ns_, end_ns_;
  double volts_;
};

BeamStopDrive::Fault beam_stop_fault(const std::string& name) {
  if (name.empty() || name == "none") return BeamStopDrive::Fault::none;
  if (name == "never completes") return BeamStopDrive::Fault::never_completes;
  if (name == "stuck open") return BeamStopDrive::Fault::stuck_open;
  if (name == "stuck closed") return BeamStopDrive::Fault::stuck_closed;
  throw std::invalid_argument("no such fault: " + name);
}

}  // namespace

BeamStopDrive::BeamStopDrive(Machine& machine, Settings settings)
    : machine_(machine),
      enable_(gpio_line(machine, "gpio1/30")),
      open_(gpio_line(machine, "gpio0/11")),
      home_(gpio_line(machine, "gpio2/3")),
      close_(gpio_line(machine, "gpio2/2")),
      homed_line_(gpio_line(machine, "gpio2/10")),
      complete_line_(gpio_line(machine, "gpio2/11")),
      enabled_line_(gpio_line(machine, "gpio2/12")),
      opened_line_(gpio_line(machine, "gpio2/13")),
      closed_line_(gpio_line(machine, "gpio2/5")),
      settings_(settings) {
  if (!(settings_.travel_ms > 0) || !(settings_.stroke_degrees > 0))
    throw std::invalid_argument("travel_ms and stroke_degrees must be above 0");
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    enabled_ = enable_.bank->level(enable_.line);
    machine_.analog().setSource(kVelocityOutput, std::make_shared<ConstantSource>(0.0));
    drive();
  }
  for (GpioBank* bank : {enable_.bank, open_.bank, home_.bank, close_.bank}) {
    const bool listening = std::any_of(listeners_.begin(), listeners_.end(),
                                       [bank](const auto& entry) { return entry.first == bank; });
    if (listening) continue;
    listeners_.emplace_back(bank, bank->addListener([this, bank](unsigned line, bool level) { onLine(bank, line, level); }));
  }
}

BeamStopDrive::~BeamStopDrive() {
  for (const auto& [bank, id] : listeners_) bank->removeListener(id);
}

std::shared_ptr<BeamStopDrive> BeamStopDrive::fromDocument(Machine& machine, const std::string& document) {
  auto section = machine_section(document, "beam stop drive");
  if (!section) return nullptr;
  try {
    if (!section->is_object()) throw std::invalid_argument("not an object");
    Settings settings;
    settings.travel_ms = section->value("travel_ms", settings.travel_ms);
    settings.stroke_degrees = section->value("stroke_degrees", settings.stroke_degrees);
    settings.fault = beam_stop_fault(section->value("fault", std::string()));
    auto drive = std::make_shared<BeamStopDrive>(machine, settings);
    machine.startFirmware(drive, FirmwareSite{&machine});
    return drive;
  } catch (const std::exception& e) {
    LOG("Error: sim/machine.json beam stop drive not taken: ", e.what());
    return nullptr;
  }
}

void BeamStopDrive::setFault(Fault fault) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  settings_.fault = fault;
  drive();
}

double BeamStopDrive::position() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return positionAt(machine_.nowNs());
}

bool BeamStopDrive::moving() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return motion_.active;
}

bool BeamStopDrive::homed() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return homed_;
}

bool BeamStopDrive::enabled() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return enabled_;
}

void BeamStopDrive::onLine(const GpioBank* bank, unsigned line, bool level) {
  const auto is = [bank, line](const GpioLine& l) { return l.bank == bank && l.line == line; };
  // The status lines it drives itself come back here: no lock for them.
  if (!is(enable_) && !is(open_) && !is(home_) && !is(close_)) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::uint64_t now = machine_.nowNs();
  if (is(enable_)) {
    if (enabled_ == level) return;
    enabled_ = level;
    if (!enabled_) stopAt(now);
  } else if (level && enabled_) {
    command(is(open_) ? Command::open : is(home_) ? Command::home : Command::close, now);
  }
  drive();
}

double BeamStopDrive::positionAt(std::uint64_t now_ns) const {
  if (!motion_.active) return position_;
  if (motion_.end_ns <= motion_.start_ns || now_ns >= motion_.end_ns) return motion_.to;
  if (now_ns <= motion_.start_ns) return motion_.from;
  const double part = double(now_ns - motion_.start_ns) / double(motion_.end_ns - motion_.start_ns);
  return motion_.from + (motion_.to - motion_.from) * part;
}

void BeamStopDrive::command(Command which, std::uint64_t now_ns) {
  const double target = which == Command::open ? 1.0 : 0.0;
  const double from = positionAt(now_ns);
  const double travel_ns = settings_.travel_ms * 1e6;
  position_ = from;
  stalled_ = false;
  Motion motion;
  motion.homing = which == Command::home;
  motion.start_ns = now_ns;
  motion.from = from;
  double volts = 0;
  if (stuck()) {
    // The motor cannot turn; the drive gives up waiting after the travel time.
    motion.to = from;
    motion.end_ns = now_ns + static_cast<std::uint64_t>(travel_ns);
  } else {
    const bool stalls = settings_.fault == Fault::never_completes;
    motion.to = stalls ? from + (target - from) / 2 : target;
    motion.arrives = !stalls;
    motion.end_ns = now_ns + static_cast<std::uint64_t>(std::llround(std::abs(motion.to - from) * travel_ns));
    const double speed = settings_.stroke_degrees / (settings_.travel_ms / 1000.0) / kDegreesPerSecondPerVolt;
    volts = target > from ? speed : target < from ? -speed : 0.0;
  }
  motion.active = true;
  motion_ = motion;
  machine_.analog().setSource(kVelocityOutput, std::make_shared<MotionVelocity>(motion.start_ns, motion.end_ns, volts));
  if (motion.end_ns <= now_ns) finishMotion();
}

void BeamStopDrive::finishMotion() {
  position_ = motion_.to;
  const Motion done = motion_;
  motion_ = Motion();
  if (!done.arrives) {
    stalled_ = true;
    return;
  }
  if (done.homing) homed_ = true;
}

void BeamStopDrive::stopAt(std::uint64_t now_ns) {
  position_ = positionAt(now_ns);
  motion_ = Motion();
  stalled_ = false;
  machine_.analog().setSource(kVelocityOutput, std::make_shared<ConstantSource>(0.0));
}

void BeamStopDrive::drive() {
  const bool resting = !motion_.active;
  bool opened = resting && position_ >= 1.0;
  bool closed = resting && position_ <= 0.0;
  if (settings_.fault == Fault::stuck_open) std::tie(opened, closed) = std::pair(true, false);
  if (settings_.fault == Fault::stuck_closed) std::tie(opened, closed) = std::pair(false, true);
  homed_line_.bank->setInput(homed_line_.line, homed_);
  complete_line_.bank->setInput(complete_line_.line, resting && !stalled_);
  enabled_line_.bank->setInput(enabled_line_.line, enabled_);
  opened_line_.bank->setInput(opened_line_.line, opened);
  closed_line_.bank->setInput(closed_line_.line, closed);
}

void BeamStopDrive::tick(std::uint64_t) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!motion_.active || machine_.nowNs() < motion_.end_ns) return;
  finishMotion();
  drive();
}

std::uint64_t BeamStopDrive::idleUntilNs(std::uint64_t now_ns) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return motion_.active ? std::max(now_ns, motion_.end_ns) : std::numeric_limits<std::uint64_t>::max();
}

}  // namespace sim
