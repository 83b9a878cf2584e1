#pragma once
// The simulated board the program runs on under Linux: the SoC's address
// space and register models, the I2C buses with their chips, the operating
// system's bookkeeping and the sim clock. The platform layer (src/std/platform)
// talks to the current machine; tests install one of their own and drive and
// observe it directly.
//
// Time: a machine starts in manual time (tests call advance(ms), which runs
// every tick synchronously on the caller's thread); the program switches to
// real time, where sim time is the wall clock's time since the start times
// the real-time factor, and one thread "sim" ticks every millisecond of
// wall-clock time while a ticking register model is attached or a running
// firmware model asks for it (FirmwareModel::idleUntilNs); otherwise it wakes
// only when a model or a watched heartbeat is due, and at least every 10 ms.
// A tick hands the program's plain-pointer writes to the register models and
// ticks them, then ticks every running firmware model, then the
// high-availability manager.
//
// The process's machine is made on first use from "sim/machine.json" under
// the device root and QVA_MACHINE (sim/MachineConfig.h). The register
// accessors of the platform layer reach the current machine's memory without
// a lock (activeMemory), so a test replaces the machine only while no other
// thread of its own still touches registers.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/Ethernet.h"
#include "sim/AnalogWorld.h"
#include "sim/Firmware.h"
#include "sim/HighAvailability.h"
#include "sim/I2CBus.h"
#include "sim/Kernel.h"
#include "sim/LcdPanel.h"
#include "sim/PhyLink.h"
#include "sim/PhysicalMemory.h"
#include "sim/Profile.h"

namespace sim {

struct MachineConfig;
class SourceMeter;
class Detector;
class KollmorgenDrive;
class BeamStopDrive;
class PortPower;
class InterlockEquipment;
class HeliumChamber;
class Hl340Panel;
class TreatmentControlSystem;
class UniversalTestFixture;
class LegacyBench;
class SafetyWatchdog;
class RelayWiring;
class MachineControl;
class RoomDevice;
class RoomWiring;
class SerialPort;
class LuminoxSensor;

class Machine {
 public:
  explicit Machine(Profile profile);
  explicit Machine(const MachineConfig& config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const Profile& profile() const { return profile_; }
  const std::string& machineName() const { return profile_.machine_name; }

  PhysicalMemory& memory() { return memory_; }
  Kernel& kernel() { return kernel_; }
  // The Ethernet PHYs' link state; null on a board without an Ethernet switch.
  PhyLink* phyLink() { return phy_link_.get(); }
  // The Ethernet interface "dm0", its routes, the host name and the DHCP
  // server on its wire.
  Ethernet& ethernet() { return *ethernet_; }
  // The high-availability manager; it watches heartbeats on the sim clock.
  HighAvailability& highAvailability() { return high_availability_; }
  // The named signal sources that firmware and chip models sample.
  AnalogWorld& analog() { return analog_; }
  // The reference source meter of the document's "source meter" section;
  // null when there is none.
  SourceMeter* sourceMeter() { return source_meter_.get(); }
  // The servo drive of the document's "servo drive" section, on Modbus TCP;
  // null when there is none.
  KollmorgenDrive* servoDrive() { return servo_drive_.get(); }
  // The beam stop's motor drive of the document's "beam stop drive" section,
  // on the lines of the GPIO banks; null when there is none.
  BeamStopDrive* beamStopDrive() { return beam_stop_drive_.get(); }
  // The power ports of the document's "port power" section, on the lines of
  // the GPIO banks and the pins of its expanders; null when there is none.
  PortPower* portPower() { return port_power_.get(); }
  // The equipment under test of an interlock tester, of the document's
  // "interlock equipment" section; null when there is none.
  InterlockEquipment* interlockEquipment() { return interlock_equipment_.get(); }
  // The helium chamber of the document's "helium chamber" section, with the
  // oxygen sensor it attaches; null when there is none.
  HeliumChamber* heliumChamber() { return helium_chamber_.get(); }
  // The treatment monitor console's panel of the document's "hl340 panel"
  // section; null when there is none.
  Hl340Panel* hl340Panel() { return hl340_panel_.get(); }
  // The treatment control system of the document's "treatment control
  // system" section, on Channel Access; null when there is none.
  TreatmentControlSystem* treatmentControlSystem() { return treatment_control_system_.get(); }
  // The universal test fixture of the document's "universal test" section,
  // polling its files; null when there is none.
  UniversalTestFixture* universalTestFixture() { return universal_test_.get(); }
  // The safety-relay watchdog of the document's "safety watchdog" section;
  // null when there is none.
  SafetyWatchdog* safetyWatchdog() { return safety_watchdog_.get(); }
  // A simulated room device of the document's "room_devices" section by its
  // host name; null when there is none of that name.
  RoomDevice* roomDevice(std::string_view host) const;
  // The hard wiring between the room devices and this board's GPIO inputs;
  // null when the document has no room devices.
  RoomWiring* roomWiring() const { return room_wiring_.get(); }
  // A relay of the document's "relays" section by name; null when there is
  // none of that name.
  RelayWiring* relay(std::string_view name) const;
  // The instruments behind the legacy device library, from the document's
  // "legacy instruments" section (sim/legacy/LegacyBench.h); always there.
  std::shared_ptr<LegacyBench> legacyBench() const { return legacy_bench_; }
  // The detectors on the inputs of the acquisition stand-in `stand_in`
  // ("zek6"), from the document's "detectors" section or set by a test; null
  // when there are none. A stand-in asks at every conversion, so a detector
  // set while it runs takes effect at once; a null one removes it.
  std::shared_ptr<Detector> detector(std::string_view stand_in) const;
  void setDetector(const std::string& stand_in, std::shared_ptr<Detector> detector);
  // The front panel's LCD on the lines of GPIO bank 1; null on a board
  // without one (only the AM335x has it). A machine made from the device
  // root's configuration keeps a picture of it in "sim/lcd.ppm", rewritten at
  // most once per sim second while it changes.
  LcdPanel* lcdPanel() { return lcd_panel_.get(); }
  // The PRU cores' input pins as their firmware reads them (bit i is input
  // i): set by tests, and at start by the document's "pru_input_word".
  std::uint32_t pruInputWord() const { return pru_input_word_.load(std::memory_order_acquire); }
  void setPruInputWord(std::uint32_t word) { pru_input_word_.store(word, std::memory_order_release); }
  // The text of "sim/machine.json" this machine was made from, "" if none.
  const std::string& configDocument() const { return config_document_; }

  // The bus served under a device path; null when there is none. A port bus
  // behind a switch chip goes by its switch's bus, address and port:
  // "/dev/i2c2/112/0".
  std::shared_ptr<I2CBus> i2cBus(std::string_view path) const;
  // The bus of that path, made when missing.
  I2CBus& addI2CBus(const std::string& path);

  // The serial port served under a device path ("/dev/ser5"); null when
  // there is none. While a port exists a placeholder file stands at its path
  // under a device root of our own, as the serial driver publishes it.
  std::shared_ptr<SerialPort> serialPort(std::string_view path) const;
  // The port of that path, made when missing.
  SerialPort& addSerialPort(const std::string& path);
  // Takes the port and its placeholder away (descriptors already open keep
  // their line until closed).
  void removeSerialPort(const std::string& path);

  // The oxygen sensor on the serial port `port`: made, with its port, and
  // started on the sim clock at the first call; the same one afterwards.
  LuminoxSensor& attachOxygenSensor(const std::string& port = "/dev/ser5");
  // Null until attached.
  std::shared_ptr<LuminoxSensor> oxygenSensor() const;

  // Sim time in nanoseconds since the machine started.
  std::uint64_t nowNs() const;
  // The sim time that the tick under way (or the last one) ends at: the end
  // of the dt each firmware model's tick is handed. A model that times its
  // conversions back from the end of its dt takes this one, since the sim
  // clock has moved on by however late the thread ran meanwhile.
  std::uint64_t tickNs() const { return now_ns_.load(); }
  // Manual time: runs one tick per millisecond. Ignored in real time.
  void advance(std::uint64_t ms);
  void startRealTime();
  void stopRealTime();
  bool realTime() const { return real_time_.load(); }
  // Sim seconds per wall-clock second in real time (1 unless configured);
  // values not above 0 are ignored.
  void setRealTimeFactor(double factor);
  double realTimeFactor() const { return real_time_factor_.load(); }

  // Firmware models: start calls the model's start and ticks it from then on;
  // stop removes it and calls its stop (after any tick under way has ended).
  void startFirmware(const std::shared_ptr<FirmwareModel>& model, const FirmwareSite& site);
  void stopFirmware(const std::shared_ptr<FirmwareModel>& model);
  std::size_t runningFirmware() const;
  // Calls `visit` with each running firmware model; none stops or ticks meanwhile.
  void forEachFirmware(const std::function<void(FirmwareModel&)>& visit);

  // The machine the platform layer uses: made from QVA_MACHINE on first use.
  static std::shared_ptr<Machine> current();
  // Makes `machine` current and returns the one it replaces.
  static std::shared_ptr<Machine> install(std::shared_ptr<Machine> machine);
  // The current machine's memory without a lock, made on first use; for the
  // register accessors.
  static PhysicalMemory& activeMemory();

 private:
  void tick(std::uint64_t dt_ns);
  // The earliest idleUntilNs of the running firmware models (the largest
  // value when none runs).
  std::uint64_t firmwareIdleUntilNs(std::uint64_t now_ns) const;

  Profile profile_;
  PhysicalMemory memory_;
  Kernel kernel_;
  std::unique_ptr<PhyLink> phy_link_;
  std::unique_ptr<Ethernet> ethernet_;
  HighAvailability high_availability_;
  AnalogWorld analog_;
  std::unique_ptr<LcdPanel> lcd_panel_;  // listens to a bank of memory_, so declared after it
  std::string lcd_snapshot_;             // host path, "" for none
  std::uint64_t lcd_snapshot_due_ns_ = 0;
  // "sim/control.json", for a machine made from the device root's settings.
  std::unique_ptr<MachineControl> control_;
  std::uint64_t control_due_ns_ = 0;
  std::string config_document_;
  std::atomic<std::uint32_t> pru_input_word_{0};
  std::unique_ptr<SourceMeter> source_meter_;
  std::unique_ptr<KollmorgenDrive> servo_drive_;  // samples analog_
  std::unique_ptr<TreatmentControlSystem> treatment_control_system_;  // sets sources of analog_
  std::unique_ptr<UniversalTestFixture> universal_test_;
  std::vector<std::unique_ptr<RoomDevice>> room_devices_;
  std::shared_ptr<LegacyBench> legacy_bench_;
  mutable std::mutex detectors_mutex_;
  std::map<std::string, std::shared_ptr<Detector>, std::less<>> detectors_;
  mutable std::recursive_mutex firmware_mutex_;  // held while models tick
  std::vector<std::shared_ptr<FirmwareModel>> firmware_;
  mutable std::mutex buses_mutex_;
  std::map<std::string, std::shared_ptr<I2CBus>, std::less<>> buses_;
  std::map<std::string, std::shared_ptr<SerialPort>, std::less<>> serial_ports_;
  std::shared_ptr<LuminoxSensor> oxygen_sensor_;  // under buses_mutex_

  std::mutex clock_mutex_;  // one tick at a time
  std::atomic<std::uint64_t> now_ns_{0};
  std::atomic<bool> real_time_{false};
  // Real time: the sim time and the steady clock's at the start (or at the
  // last change of the factor), and the factor.
  mutable std::mutex real_mutex_;
  std::uint64_t real_base_ns_ = 0;
  std::int64_t real_start_ns_ = 0;
  std::atomic<double> real_time_factor_{1.0};
  std::mutex thread_mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
  // Listens to banks of memory_, so destroyed before them.
  std::shared_ptr<BeamStopDrive> beam_stop_drive_;
  // A source of a bank of memory_, so destroyed before them.
  std::unique_ptr<PortPower> port_power_;
  // Listen to banks of memory_, so destroyed before them.
  std::shared_ptr<SafetyWatchdog> safety_watchdog_;
  std::map<std::string, std::shared_ptr<RelayWiring>, std::less<>> relays_;
  // Sources and listeners of banks of memory_, so destroyed before them.
  std::unique_ptr<InterlockEquipment> interlock_equipment_;
  // Reads banks of memory_ on its ticks, which end before they go.
  std::shared_ptr<HeliumChamber> helium_chamber_;
  // Listens to and sets lines of banks of memory_, so destroyed before them.
  std::shared_ptr<Hl340Panel> hl340_panel_;
  // Reads the room devices and sets inputs of banks of memory_, so
  // destroyed before them.
  std::unique_ptr<RoomWiring> room_wiring_;
};

// Installs a machine for the life of a scope and puts the previous one back.
class MachineScope {
 public:
  explicit MachineScope(Profile profile) : MachineScope(std::make_shared<Machine>(std::move(profile))) {}
  explicit MachineScope(std::shared_ptr<Machine> machine) : machine_(machine), previous_(Machine::install(machine)) {}
  ~MachineScope() { Machine::install(previous_); }
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

  Machine& machine() { return *machine_; }
  Machine* operator->() { return machine_.get(); }

 private:
  std::shared_ptr<Machine> machine_;
  std::shared_ptr<Machine> previous_;
};

}  // namespace sim
