#pragma once
// The PRU's side of the fiber-optic rings: what the firmware that drives a
// loop's serial line does with the ring block the program wrote into shared
// RAM (sim/PruContract.h gives the block's place among the products').
//
// Ring block of N loops, loop i (all little-endian):
//   0                     ring size in entries, 32-bit
//   4 / 8 + 16 i          physical addresses of the transmit data / control buffers
//   12 / 16 + 16 i        transmit head (program) / tail (firmware), 16-bit
//   4 / 8 + 16 (N + i)    physical addresses of the receive data / flag buffers
//   12 / 16 + 16 (N + i)  receive head (firmware) / tail (program), 16-bit
// A transmit entry is a byte and its line-control code (43 a frame byte, 59 a
// data byte); a receive entry a byte and its flags (0x04 a frame byte; 0x20
// noise, 0x10 break, 0x08 framing error, 0x02 overrun, 0x01 time-out).
//
// A port takes the transmit entries from the tail up to the published head,
// puts them on its line as line bytes at the line's byte rate and advances
// the tail; it writes the bytes its line brings into the receive ring at the
// head, never onto the tail: a full ring loses the byte and marks the next
// entry written with the overrun flag. Lines: none (bytes go nowhere), a
// loopback, a cross link to another port, or a chain of instruments that see
// every frame and answer their own (or, a loop master among them, start
// their own).
//
// Threads: ports are ticked by their firmware model (the sim thread, or the
// caller of Machine::advance); fault switches and line settings may be set
// from any thread. Indices are read and written with one 16-bit atomic
// access, buffers through the index that publishes them.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/Firmware.h"

namespace sim {

class Machine;
class PhysicalMemory;

// One byte on a fiber line; `frame` is the parity bit that tells a frame
// byte from a data byte.
struct FiberLineByte {
  std::uint8_t byte = 0;
  bool frame = false;
  bool operator==(const FiberLineByte&) const = default;
};

// The line bytes of one message: opening frame byte, payload, checksum (low
// byte first), closing frame byte.
std::vector<FiberLineByte> fiber_frame(std::uint8_t address, bool reply, bool fast, const std::uint8_t* payload,
                                       std::size_t length);

// A simulated instrument on a chain line.
class FiberInstrument {
 public:
  virtual ~FiberInstrument() = default;
  // A whole frame seen on the line, opening to closing byte; an answer is
  // appended to `answer` as line bytes.
  virtual void frame(const std::vector<FiberLineByte>& frame, std::vector<FiberLineByte>& answer) = 0;
  // Sim time passed, in nanoseconds.
  virtual void tick(std::uint64_t /*dt_ns*/) {}
  // The frames it starts on its own (a loop master), appended as line bytes;
  // taken after every tick.
  virtual void transmit(std::vector<FiberLineByte>& /*out*/) {}
};

// Instrument kinds that "sim/machine.json" can put on a chain line.
class FiberInstrumentRegistry {
 public:
  using Factory = std::function<std::shared_ptr<FiberInstrument>(Machine& machine, const nlohmann::json& settings)>;
  static void add(const std::string& kind, Factory factory);
  // Null for an unknown kind.
  static std::shared_ptr<FiberInstrument> make(const std::string& kind, Machine& machine,
                                               const nlohmann::json& settings);
};

class FiberRingPort {
 public:
  // Bytes per second of a line unless configured (about 1 Mbaud).
  static constexpr double kDefaultByteRate = 100000.0;

  // `block` is the ring block's host memory in shared RAM.
  FiberRingPort(PhysicalMemory& memory, std::uint8_t* block, unsigned index, unsigned loops);

  unsigned index() const { return index_; }

  // --- the line -------------------------------------------------------------
  void setNoLine();
  void setLoopback();
  static void crossLink(FiberRingPort& a, FiberRingPort& b);
  void addInstrument(std::shared_ptr<FiberInstrument> instrument);
  // Bytes per second the line carries; 0 or less: no limit.
  void setByteRate(double bytes_per_second);

  // --- fault switches ---------------------------------------------------------
  // The next `count` entries written to the receive ring carry these error flags.
  void failNextEntries(std::uint8_t flags, unsigned count);
  // In the next frame received, the data byte at `position` (0: the first
  // byte after the opening one) arrives as `value`.
  void changeNextFrame(std::size_t position, std::uint8_t value);
  // Bytes arriving for this port are held back this long (0: none).
  void holdFrames(std::uint64_t ms);
  // A broken fibre: what the port sends is taken off its ring and lost, and
  // nothing comes back on its line.
  void setBroken(bool broken);

  // --- driving ------------------------------------------------------------------
  void tick(std::uint64_t dt_ns);
  // Bytes the line brings to this port, delivered to the receive ring after
  // the hold time.
  void arrive(const std::vector<FiberLineByte>& bytes);

  // Whether the program has written the buffers of each direction.
  bool transmitReady();
  bool receiveReady();
  // Bytes lost to a full receive ring.
  std::uint64_t lost() const;
  // Transmit entries taken so far.
  std::uint64_t taken() const;

 private:
  struct Ring {
    std::uint32_t data_physical = 0, side_physical = 0;
    std::uint8_t* data = nullptr;
    std::uint8_t* side = nullptr;
  };
  struct Pending {
    std::uint64_t due_ns;
    FiberLineByte byte;
  };
  enum class Line { none, loopback, cross, chain };

  std::uint32_t ringSize() const;
  bool refresh(Ring& ring, std::uint32_t offset, std::uint32_t size);  // caller holds mutex_
  std::uint16_t* index(std::uint32_t offset) const;
  void takeTransmit(std::size_t limit, std::vector<FiberLineByte>& out);  // caller holds mutex_
  void deliverDue();                                                      // caller holds mutex_
  void putReceive(FiberLineByte byte);                                    // caller holds mutex_
  void arriveLocked(const std::vector<FiberLineByte>& bytes);             // caller holds mutex_

  PhysicalMemory& memory_;
  std::uint8_t* block_;
  unsigned index_;
  unsigned loops_;

  mutable std::mutex mutex_;
  Ring tx_, rx_;
  Line line_ = Line::none;
  FiberRingPort* peer_ = nullptr;
  std::vector<std::shared_ptr<FiberInstrument>> instruments_;
  std::vector<FiberLineByte> assembling_;  // the chain's frame being put together
  double byte_rate_ = kDefaultByteRate;
  double credit_ = 0;
  std::uint64_t now_ns_ = 0;
  std::deque<Pending> pending_;
  std::uint8_t fail_flags_ = 0;
  unsigned fail_count_ = 0;
  bool change_armed_ = false;
  bool change_active_ = false;
  std::size_t change_position_ = 0;
  std::size_t change_seen_ = 0;
  std::uint8_t change_value_ = 0;
  std::uint64_t hold_ns_ = 0;
  bool broken_ = false;
  bool overrun_mark_ = false;
  std::uint64_t lost_ = 0;
  std::uint64_t taken_ = 0;
};

// Firmware that serves the loops of a ring block in its subsystem's shared
// RAM. Its lines come from "sim/machine.json":
//   "fiber": {"byte_rate": 100000,
//             "<firmware name>": {"loop_<n>": {"line": "loopback"},
//                                 "loop_<m>": {"line": "cross", "peer": "loop_<k>"},
//                                 "loop_<j>": {"line": "chain", "instruments": [{"kind": ..., ...}]},
//                                 "loop_<i>": {"broken fibre": true}}}
// Loops are numbered from 1; a loop the file does not name keeps the
// firmware's default line (none unless the firmware loops its lines back).
class FiberRingFirmware : public FirmwareModel {
 public:
  FiberRingFirmware(std::uint32_t block_offset, unsigned loops, std::string name, bool loopback = false);

  void start(const FirmwareSite& site) override;
  void stop() override;
  void tick(std::uint64_t dt_ns) override;

  // Loop i's port (0 based), null before the start.
  FiberRingPort* port(unsigned index);
  // The port of the loop that the machine file's key names ("loop_<n>",
  // from 1); null for another key, a loop the block lacks, or before the start.
  FiberRingPort* port(const std::string& loop);
  std::size_t ports() const { return ports_.size(); }
  // The image it stands in for ("nw5_pru1"); "" for a test's own.
  const std::string& name() const { return name_; }

 private:
  void configure(Machine& machine);

  std::uint32_t block_offset_;
  unsigned loops_;
  std::string name_;
  bool loopback_;
  std::vector<std::unique_ptr<FiberRingPort>> ports_;
};

}  // namespace sim
