#include "sim/Machine.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "sim/Accelerator.h"
#include "sim/BeamStopDrive.h"
#include "sim/Detector.h"
#include "sim/DmTimer.h"
#include "sim/GpioBank.h"
#include "sim/HallProbeHead.h"
#include "sim/HighVoltageModule.h"
#include "sim/PCA9545Chip.h"
#include "sim/PortPower.h"
#include "sim/Prcm.h"
#include "sim/HeliumChamber.h"
#include "sim/Hl340Panel.h"
#include "sim/InterlockEquipment.h"
#include "sim/InterlockRelay.h"
#include "sim/RelayWiring.h"
#include "sim/RoomDevice.h"
#include "sim/RoomWiring.h"
#include "sim/SafetyWatchdog.h"
#include "sim/KollmorgenDrive.h"
#include "sim/LuminoxSensor.h"
#include "sim/SerialPort.h"
#include "sim/legacy/LegacyBench.h"
#include "sim/SourceMeter.h"
#include "sim/UniversalTestFixture.h"
#include "sim/Ey730ReadoutPeer.h"
#include "sim/TreatmentControlSystem.h"
#include "sim/TemperatureSensors.h"
#include "sim/TorvaHighVoltage.h"
#include "sim/I2CChipKinds.h"
#include "sim/MachineConfig.h"
#include "sim/MachineControl.h"
#include "sim/MachineSection.h"
#include "sim/QuadrantChamber.h"
#include "sim/PixelSpotSource.h"
#include "sim/RelayWiring.h"
#include "sim/ProfileSource.h"
#include "sim/PruSubsystem.h"
#include "sim/PwmSubsystem.h"
#include "std/device.h"
#include "std/filesystem.h"

namespace sim {

namespace {

std::mutex& current_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Machine>& current_machine() {
  static std::shared_ptr<Machine> machine;
  return machine;
}

// The current machine's memory, for the accessors' lock-free path.
std::atomic<PhysicalMemory*> active_memory{nullptr};

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The longest the sim thread sleeps when nothing is due.
constexpr std::uint64_t kIdleNs = 10000000;

// The bus's device file, as the driver process would publish it, so that the
// bus node finds it and starts no driver. Only under a device root of our
// own: the device's layout "/" is the host's, whose /dev is not ours.
void place_bus_device_file(const std::string& path) {
  if (device::root() == "/") return;
  const std::string host = device::path(path);
  if (filesystem::exists(host)) return;
  filesystem::create_dir(filesystem::parent_path(host));
  filesystem::create_file(host);
}

void remove_device_file(const std::string& path) {
  if (device::root() == "/") return;
  filesystem::remove(device::path(path));
}

// "pulse sources": eQEP block name to the analog world's source whose value
// it counts as pulses per second ({"pwmss0": "nj5/in1"}).
void configure_pulse_sources(PhysicalMemory& memory, const std::string& document) {
  auto section = machine_section(document, "pulse sources");
  if (!section || !section->is_object()) return;
  for (const auto& [block, source] : section->items()) {
    auto* eqep = memory.model<PwmSubsystem>(block);
    if (eqep && source.is_string()) eqep->setPulseSource(source.get<std::string>());
  }
}

}  // namespace

Machine::Machine(Profile profile)
    : profile_(std::move(profile)),
      memory_(profile_.regions),
      high_availability_([this] { return nowNs(); }),
      legacy_bench_(std::make_shared<LegacyBench>()) {
  analog_.setClock([this] { return nowNs(); });
  for (const auto& path : profile_.i2c_buses) addI2CBus(path);
  if (profile_.mdio_link != 0) phy_link_ = std::make_unique<PhyLink>(memory_, profile_.mdio_link);
  ethernet_ = std::make_unique<Ethernet>(phy_link_.get());
  // The PRU-ICSS windows react to their cores' CONTROL and SYSCFG stores,
  // the GPIO banks to their set and clear registers.
  std::shared_ptr<GpioBank> gpio1;
  for (const auto& spec : profile_.regions) {
    if (spec.name.rfind("pruss", 0) == 0) memory_.attach(spec.name, std::make_shared<PruSubsystem>(*this, spec.base));
    if (spec.name.rfind("gpio", 0) == 0) {
      auto bank = std::make_shared<GpioBank>();
      memory_.attach(spec.name, bank);
      if (spec.name == "gpio1") gpio1 = bank;
    }
    // The on-die temperature sensors answer as soon as they are started or read.
    if (spec.name == "control_module") memory_.attach(spec.name, std::make_shared<BandgapSensor>());
    if (spec.name == "ctrl_module_core") memory_.attach(spec.name, std::make_shared<ThermalSensors>());
    // The PRU-ICSS reset of the AM335x shows at once, as the board waits for it.
    if (spec.name == "prcm") memory_.attach(spec.name, std::make_shared<Prcm>());
    // The 1 ms timer has another register layout; the other timers count.
    bool dmtimer = (spec.name.rfind("dmtimer", 0) == 0 && spec.name != "dmtimer1_1ms") ||
                   spec.name.rfind("timer", 0) == 0;
    if (dmtimer) memory_.attach(spec.name, std::make_shared<DmTimer>(*this, profile_.timer_clock_hz));
    if (spec.name.rfind("pwmss", 0) == 0) {
      // On the AM335x the control module gates the time bases of pwmss0 to 2.
      int clock_bit = profile_.soc == Soc::am335x ? spec.name.back() - '0' : -1;
      memory_.attach(spec.name, std::make_shared<PwmSubsystem>(*this, clock_bit));
    }
  }
  if (profile_.soc == Soc::am335x) {
    if (gpio1) lcd_panel_ = std::make_unique<LcdPanel>(gpio1);
  }
}

Machine::Machine(const MachineConfig& config) : Machine(config.profile) {
  setRealTimeFactor(config.real_time_factor);
  setPruInputWord(config.pru_input_word);
  config_document_ = config.document;
  analog_.configure(config_document_);
  configure_pulse_sources(memory_, config_document_);
  attach_configured_chips(*this, config_document_);
  configure_gpio_inputs(*this, config_document_);
  configure_gpio_wiring(*this, config_document_);
  // After the sources: a probe's voltages replace those of its inputs' names.
  configure_hall_probes(*this, config_document_);
  // The modules live in the world, through the monitor sources they feed.
  configure_high_voltage_modules(analog_, config_document_);
  configure_torva_high_voltage(*this, config_document_);
  detectors_ = configure_detectors(analog_, config_document_);
  QuadrantChamber::fromDocument(config_document_, analog_, memory_);
  configure_profiles(analog_, config_document_);
  configure_pixel_spots(analog_, config_document_);
  source_meter_ = SourceMeter::fromDocument(config_document_, analog_);
  servo_drive_ = KollmorgenDrive::fromDocument(config_document_, analog_);
  beam_stop_drive_ = BeamStopDrive::fromDocument(*this, config_document_);
  port_power_ = PortPower::fromDocument(*this, config_document_);
  interlock_equipment_ = InterlockEquipment::fromDocument(*this, config_document_);
  helium_chamber_ = HeliumChamber::fromDocument(*this, config_document_);
  hl340_panel_ = Hl340Panel::fromDocument(*this, config_document_);
  treatment_control_system_ = TreatmentControlSystem::fromDocument(analog_, config_document_);
  // After the profiles: its planes carry them on.
  universal_test_ = UniversalTestFixture::fromDocument(config_document_, analog_);
  // Kept running by the machine, as the relays.
  Ey730ReadoutPeer::attach(*this, config_document_);
  // The relays that follow a command run as models of the machine, which
  // keeps them; the others stay where they were left.
  configure_interlock_relays(*this, config_document_);
  // After the chips: their pins read what these drive.
  safety_watchdog_ = SafetyWatchdog::fromDocument(*this, config_document_);
  relays_ = configure_relays(*this, config_document_);
  // Kept running by the machine, as the relays.
  Accelerator::fromDocument(*this, config_document_);
  legacy_bench_ = LegacyBench::fromDocument(config_document_);
  room_devices_ = RoomDevice::fromDocument(config_document_);
  if (!room_devices_.empty()) {
    std::vector<RoomDevice*> devices;
    for (const auto& device : room_devices_) devices.push_back(device.get());
    room_wiring_ = std::make_unique<RoomWiring>(this, devices);
  }
  // Only under a device root of our own: "/" is the host's.
  if (lcd_panel_ && device::root() != "/") lcd_snapshot_ = device::path("/sim/lcd.ppm");
  if (device::root() != "/") control_ = std::make_unique<MachineControl>(*this);
}

RoomDevice* Machine::roomDevice(std::string_view host) const {
  for (const auto& device : room_devices_)
    if (device->host() == host) return device.get();
  return nullptr;
}

Machine::~Machine() {
  stopRealTime();
  std::vector<std::shared_ptr<FirmwareModel>> running;
  {
    std::lock_guard<std::recursive_mutex> lock(firmware_mutex_);
    running.swap(firmware_);
  }
  for (auto& model : running) model->stop();
}

std::shared_ptr<Detector> Machine::detector(std::string_view stand_in) const {
  std::lock_guard<std::mutex> lock(detectors_mutex_);
  auto it = detectors_.find(stand_in);
  return it == detectors_.end() ? nullptr : it->second;
}

void Machine::setDetector(const std::string& stand_in, std::shared_ptr<Detector> detector) {
  std::lock_guard<std::mutex> lock(detectors_mutex_);
  if (detector) {
    detectors_[stand_in] = std::move(detector);
  } else {
    detectors_.erase(stand_in);
  }
}

void Machine::setRealTimeFactor(double factor) {
  if (!std::isfinite(factor) || factor <= 0) return;
  std::lock_guard<std::mutex> lock(real_mutex_);
  // A new factor applies from now on, without a jump of sim time.
  double elapsed = double(steady_ns() - real_start_ns_) * real_time_factor_.load();
  if (real_time_.load()) real_base_ns_ += static_cast<std::uint64_t>(std::llround(std::max(0.0, elapsed)));
  real_start_ns_ = steady_ns();
  real_time_factor_ = factor;
}

void Machine::startFirmware(const std::shared_ptr<FirmwareModel>& model, const FirmwareSite& site) {
  if (!model) return;
  std::lock_guard<std::recursive_mutex> lock(firmware_mutex_);
  if (std::find(firmware_.begin(), firmware_.end(), model) != firmware_.end()) return;
  model->start(site);
  firmware_.push_back(model);
}

void Machine::stopFirmware(const std::shared_ptr<FirmwareModel>& model) {
  std::lock_guard<std::recursive_mutex> lock(firmware_mutex_);
  auto it = std::find(firmware_.begin(), firmware_.end(), model);
  if (it == firmware_.end()) return;
  firmware_.erase(it);
  model->stop();
}

std::size_t Machine::runningFirmware() const {
  std::lock_guard<std::recursive_mutex> lock(firmware_mutex_);
  return firmware_.size();
}

void Machine::forEachFirmware(const std::function<void(FirmwareModel&)>& visit) {
  std::lock_guard<std::recursive_mutex> lock(firmware_mutex_);
  for (const auto& model : firmware_) visit(*model);
}

std::uint64_t Machine::firmwareIdleUntilNs(std::uint64_t now_ns) const {
  std::lock_guard<std::recursive_mutex> lock(firmware_mutex_);
  std::uint64_t until = std::numeric_limits<std::uint64_t>::max();
  for (const auto& model : firmware_) until = std::min(until, model->idleUntilNs(now_ns));
  return until;
}

RelayWiring* Machine::relay(std::string_view name) const {
  auto it = relays_.find(name);
  return it == relays_.end() ? nullptr : it->second.get();
}

std::shared_ptr<I2CBus> Machine::i2cBus(std::string_view path) const {
  {
    std::lock_guard<std::mutex> lock(buses_mutex_);
    auto it = buses_.find(path);
    if (it != buses_.end()) return it->second;
  }
  // "<bus>/<switch address>/<port>"
  const std::size_t port_slash = path.rfind('/');
  if (port_slash == std::string_view::npos || port_slash == 0) return nullptr;
  const std::size_t address_slash = path.rfind('/', port_slash - 1);
  if (address_slash == std::string_view::npos) return nullptr;
  const std::string address_text(path.substr(address_slash + 1, port_slash - address_slash - 1));
  const std::string port_text(path.substr(port_slash + 1));
  char* end = nullptr;
  const unsigned long address = std::strtoul(address_text.c_str(), &end, 0);
  if (address_text.empty() || *end != '\0') return nullptr;
  const unsigned long port = std::strtoul(port_text.c_str(), &end, 10);
  if (port_text.empty() || *end != '\0' || port > 3) return nullptr;
  const std::shared_ptr<I2CBus> upstream = i2cBus(path.substr(0, address_slash));
  if (!upstream) return nullptr;
  auto switch_chip = std::dynamic_pointer_cast<PCA9545Chip>(upstream->chip(static_cast<std::uint32_t>(address)));
  if (!switch_chip) return nullptr;
  // The port lives as long as its switch.
  return std::shared_ptr<I2CBus>(switch_chip, &switch_chip->port(static_cast<unsigned>(port)));
}

I2CBus& Machine::addI2CBus(const std::string& path) {
  std::lock_guard<std::mutex> lock(buses_mutex_);
  auto& bus = buses_[path];
  if (!bus) {
    bus = std::make_shared<I2CBus>(path);
    place_bus_device_file(path);
  }
  return *bus;
}

std::shared_ptr<SerialPort> Machine::serialPort(std::string_view path) const {
  std::lock_guard<std::mutex> lock(buses_mutex_);
  auto it = serial_ports_.find(path);
  return it == serial_ports_.end() ? nullptr : it->second;
}

SerialPort& Machine::addSerialPort(const std::string& path) {
  std::lock_guard<std::mutex> lock(buses_mutex_);
  auto& port = serial_ports_[path];
  if (!port) {
    port = std::make_shared<SerialPort>(path);
    place_bus_device_file(path);
  }
  return *port;
}

void Machine::removeSerialPort(const std::string& path) {
  std::lock_guard<std::mutex> lock(buses_mutex_);
  if (serial_ports_.erase(path) != 0) remove_device_file(path);
}

LuminoxSensor& Machine::attachOxygenSensor(const std::string& port) {
  std::shared_ptr<LuminoxSensor> sensor;
  {
    std::lock_guard<std::mutex> lock(buses_mutex_);
    if (oxygen_sensor_) return *oxygen_sensor_;
    oxygen_sensor_ = sensor = std::make_shared<LuminoxSensor>(*this, port);
  }
  addSerialPort(port);
  startFirmware(sensor, FirmwareSite{this, 0, 0});
  return *sensor;
}

std::shared_ptr<LuminoxSensor> Machine::oxygenSensor() const {
  std::lock_guard<std::mutex> lock(buses_mutex_);
  return oxygen_sensor_;
}

std::uint64_t Machine::nowNs() const {
  if (real_time_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(real_mutex_);
    double elapsed = double(steady_ns() - real_start_ns_) * real_time_factor_.load();
    return real_base_ns_ + static_cast<std::uint64_t>(std::llround(std::max(0.0, elapsed)));
  }
  return now_ns_.load();
}

void Machine::tick(std::uint64_t dt_ns) {
  memory_.tick(now_ns_.load());
  {
    std::lock_guard<std::recursive_mutex> lock(firmware_mutex_);
    // A copy: a model may stop itself, or start another, while it ticks.
    auto running = firmware_;
    for (auto& model : running) model->tick(dt_ns);
  }
  high_availability_.tick();
  if (!lcd_snapshot_.empty() && now_ns_.load() >= lcd_snapshot_due_ns_ && lcd_panel_->changed()) {
    lcd_snapshot_due_ns_ = now_ns_.load() + 1000000000ull;
    lcd_panel_->writeSnapshot(lcd_snapshot_);
  }
  if (control_ && now_ns_.load() >= control_due_ns_) {
    control_due_ns_ = now_ns_.load() + MachineControl::kPeriodNs;
    control_->poll();
  }
}

void Machine::advance(std::uint64_t ms) {
  if (real_time_) return;
  std::lock_guard<std::mutex> lock(clock_mutex_);
  for (std::uint64_t i = 0; i < ms; ++i) {
    now_ns_ += 1000000;
    tick(1000000);
  }
}

void Machine::startRealTime() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (real_time_.load()) return;
  {
    std::lock_guard<std::mutex> real(real_mutex_);
    real_base_ns_ = now_ns_.load();
    real_start_ns_ = steady_ns();
  }
  real_time_.store(true, std::memory_order_release);
  stopping_ = false;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "sim");
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> guard(thread_mutex_);
    while (!stopping_) {
      // Register models tick every millisecond, and so do firmware models
      // unless they say they are idle; otherwise the thread sleeps until a
      // model or a watched heartbeat is due, at most kIdleNs, so an idle
      // board costs no wake-up a millisecond.
      std::uint64_t delay = 1000000;
      if (!memory_.hasModels()) {
        const std::uint64_t now = nowNs();
        const std::uint64_t due = std::min(high_availability_.nextDueNs(), firmwareIdleUntilNs(now));
        const double wall = double(due - std::min(due, now)) / real_time_factor_.load();
        delay = due <= now ? 1000000 : std::clamp<std::uint64_t>(static_cast<std::uint64_t>(wall), 1000000, kIdleNs);
      }
      next += std::chrono::nanoseconds(delay);
      // A late tick catches up with the wall clock instead of drifting.
      wake_.wait_until(guard, next, [this] { return stopping_; });
      if (stopping_) break;
      guard.unlock();
      {
        std::lock_guard<std::mutex> clock(clock_mutex_);
        // Never backwards: each tick is handed the sim time that passed.
        std::uint64_t before = now_ns_.load();
        std::uint64_t after = std::max(before, nowNs());
        now_ns_ = after;
        tick(after - before);
      }
      guard.lock();
    }
  });
}

void Machine::stopRealTime() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (!real_time_) return;
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
  now_ns_ = nowNs();
  real_time_ = false;
}

std::shared_ptr<Machine> Machine::current() {
  std::lock_guard<std::mutex> lock(current_mutex());
  auto& machine = current_machine();
  if (!machine) {
    machine = std::make_shared<Machine>(MachineConfig::load());
    active_memory = &machine->memory_;
  }
  return machine;
}

std::shared_ptr<Machine> Machine::install(std::shared_ptr<Machine> machine) {
  std::lock_guard<std::mutex> lock(current_mutex());
  auto previous = std::move(current_machine());
  current_machine() = std::move(machine);
  active_memory = current_machine() ? &current_machine()->memory_ : nullptr;
  return previous;
}

PhysicalMemory& Machine::activeMemory() {
  if (PhysicalMemory* memory = active_memory.load(std::memory_order_acquire)) return *memory;
  return current()->memory();
}

}  // namespace sim
