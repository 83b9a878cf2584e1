#pragma once
// One core of a PRU-ICSS. Its control registers, instruction RAM and data RAM
// lie in the subsystem's register window, which the core maps itself (its
// PRUICSS parent copies the window's offset and size into it before the
// mapping pass). The core loads its firmware images ("/root/bin/" + install
// + "_app.bin" and "_data.bin", 8192 bytes each), starts and halts the core
// through CONTROL, shows its state, program counter, stall counter and time
// slices, and watches its application image so that a new image reprograms
// the subsystem.
//
// `install` is a stored IO that any writer may change, so it must be a plain
// file name before it becomes part of a path: letters, digits, "_", "-" and
// ".", not "." or "..", at most 64 characters. Any other value loads nothing,
// starts nothing and installs no watch, with one "Error: " line.
//
// Threads: loadProgram, start and stop run on the calling sequence's thread
// (start passes, I/O service, files watcher); onEvaluate on the control loop
// and the subsystem's 100 ms routine. Every register access is one 32-bit
// load or store through the register accessors.

#include <cstdint>
#include <string>

#include "core/AnalogIO.h"
#include "core/StringIO.h"
#include "devices/RegisterComponent.h"

class PRU : public RegisterComponent {
 public:
  static constexpr std::uint32_t CONTROL = 0x00, STATUS = 0x04, CYCLE = 0x0C, STALL = 0x10;
  static constexpr std::uint32_t kImageBytes = 8192;
  // IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_MOVE_SELF
  static constexpr int kImageEvents = 0x9C8;

  explicit PRU(const VTree& tree);
  ~PRU() override;

  // 0 while unmapped.
  std::uint32_t readControlRegister(std::uint32_t offset) const;
  bool writeControlRegister(std::uint32_t offset, std::uint32_t value);
  bool isRunning() const;
  std::uint32_t programCounter() const;
  std::uint32_t cycleCount() const;
  std::uint32_t stallCount() const;

  void loadProgram();
  void start();
  void stop();
  // State, program counter and stall counter from the registers.
  void onEvaluate() override;

  // The firmware name when `install` holds a usable one; false when it is
  // unset or empty (silently) or not a plain file name (logged).
  bool firmwareName(std::string& name) const;
  // Whether a text may serve as a firmware name.
  static bool isPlainFileName(const std::string& name);

  IO<unsigned int> core;
  IO<unsigned int> control_offset;
  IO<unsigned int> instruction_offset;
  IO<unsigned int> data_offset;
  StringIO install;
  IO<unsigned int> program_counter;
  IO<unsigned int> stall_counter;
  AnalogIO cycle_time;
  AnalogIO max_cycle_time;

 protected:
  // The waits between attempts of start and stop (tests count them).
  virtual void pause(std::uint32_t ms);

 private:
  void onInitialized();
  void onImageChanged();
  // Writes CONTROL until RUNSTATE reads `running` (up to 21 writes); a core
  // already there (or, to stop, one not mapped) waits for nothing.
  bool drive(std::uint32_t value, bool running);
};
