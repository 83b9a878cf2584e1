/*
 * Simulates fibre loops whose bytes pass through rings in shared memory. The block starts with the
 * ring size, followed by 16 bytes for each transmit ring and then for each receive ring: data
 * address, side address, head and tail. At each tick a port takes bytes from its transmit ring,
 * sends them over its line (none, loopback, a peer port or a chain of instruments), queues what
 * arrives and puts the due bytes into its receive ring. FiberRingFirmware creates the ports at
 * start and sets their lines from the machine document; the registry makes the instruments by
 * kind.
 */
#include "sim/FiberRing.h"

#include <atomic>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "sim/Machine.h"
#include "sim/PhysicalMemory.h"
#include "sim/PruContract.h"

namespace sim {

namespace {

// The side byte that marks a transmit entry as a frame byte; the two flags below go into the side
// bytes of the receive ring.
constexpr std::uint8_t kFiberFrameControl = 43;
constexpr std::uint8_t kFiberFrameFlag = 0x04;
constexpr std::uint8_t kFiberOverrunFlag = 0x02;
// The shared RAM the ring block may reach (the AM572x's 32 KiB).
constexpr std::uint32_t kFiberSharedRamSize = 0x8000;

std::uint32_t fiber_word(const std::uint8_t* at) {
  // The acquire load keeps later reads of the ring from moving ahead of this one.
  return std::atomic_ref<const std::uint32_t>(*reinterpret_cast<const std::uint32_t*>(at))
      .load(std::memory_order_acquire);
}

std::mutex& fiber_registry_mutex() {
  // A function's static is built at first use, so factories can be registered while other files'
  // globals are still being constructed.
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, FiberInstrumentRegistry::Factory>& fiber_registry() {
  static std::map<std::string, FiberInstrumentRegistry::Factory> factories;
  return factories;
}

// The ten-loop controller's firmware: pru0 of its second subsystem serves
// the ring block after the products' first bytes; its watchdog and pru1
// images drive no ring (sim/WatchdogTickleFirmware.h, the minimal firmware).
class SW910FiberFirmware : public FiberRingFirmware {
 public:
  // The name is also the key under "fiber" in the machine document where configure() looks for the
  // loops' settings.
  SW910FiberFirmware() : FiberRingFirmware(pru::kProductArea, 10, "sw910_pru0") {}
};

FirmwareRegistration<SW910FiberFirmware> sw910_pru0_registration("sw910_pru0");

// The NW5's PRU1 drives its one fibre loop, whose ring block is the
// products' first; the loop's line is looped back unless the machine file
// says otherwise.
class NW5FiberFirmware : public FiberRingFirmware {
 public:
  NW5FiberFirmware() : FiberRingFirmware(pru::kProductArea, 1, "nw5_pru1", true) {}
};

FirmwareRegistration<NW5FiberFirmware> nw5_pru1_registration("nw5_pru1");

}  // namespace

// Builds opening byte, payload, checksum (low byte first) and closing byte. Bit 0x40 tells the
// opening byte from the closing one. Address 3 with payload 0x10 0x20 gives 0x43, 0x10, 0x20,
// 0xD0, 0xFF, 0x03. The address must stay below 0x20 to keep clear of the flag bits.
std::vector<FiberLineByte> fiber_frame(std::uint8_t address, bool reply, bool fast, const std::uint8_t* payload,
                                       std::size_t length) {
  const std::uint8_t header = static_cast<std::uint8_t>(address | (reply ? 0x20 : 0) | (fast ? 0x80 : 0));
  std::vector<FiberLineByte> bytes;
  bytes.reserve(length + 4);
  bytes.push_back({static_cast<std::uint8_t>(header | 0x40), true});
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) {
    bytes.push_back({payload[i], false});
    sum = static_cast<std::uint16_t>(sum + payload[i]);
  }
  // The negated sum: payload bytes plus checksum come to 0 in 16 bits.
  const std::uint16_t checksum = static_cast<std::uint16_t>(0u - sum);
  bytes.push_back({static_cast<std::uint8_t>(checksum & 0xFF), false});
  bytes.push_back({static_cast<std::uint8_t>(checksum >> 8), false});
  bytes.push_back({header, true});
  return bytes;
}

void FiberInstrumentRegistry::add(const std::string& kind, Factory factory) {
  std::lock_guard<std::mutex> lock(fiber_registry_mutex());
  // Adding a kind again replaces its factory.
  fiber_registry()[kind] = std::move(factory);
}

std::shared_ptr<FiberInstrument> FiberInstrumentRegistry::make(const std::string& kind, Machine& machine,
                                                               const nlohmann::json& settings) {
  Factory factory;
  {
    std::lock_guard<std::mutex> lock(fiber_registry_mutex());
    auto found = fiber_registry().find(kind);
    if (found == fiber_registry().end()) return nullptr;
    // Copied out so that the factory runs without the lock and may itself use the registry. An
    // unknown kind gives null, which addInstrument() accepts.
    factory = found->second;
  }
  return factory(machine, settings);
}

// --- FiberRingPort ------------------------------------------------------------------

FiberRingPort::FiberRingPort(PhysicalMemory& memory, std::uint8_t* block, unsigned index, unsigned loops)
    : memory_(memory), block_(block), index_(index), loops_(loops) {}

std::uint32_t FiberRingPort::ringSize() const { return fiber_word(block_); }

std::uint16_t* FiberRingPort::index(std::uint32_t offset) const {
  return reinterpret_cast<std::uint16_t*>(block_ + offset);
}

// Looks at a ring's two addresses in the block. A zero address or size means the program has not
// set the ring up, and the cached pointers are forgotten. Host pointers are looked up again when
// an address changes, so a restarted program's new buffers are found.
bool FiberRingPort::refresh(Ring& ring, std::uint32_t offset, std::uint32_t size) {
  const std::uint32_t data = fiber_word(block_ + offset);
  const std::uint32_t side = fiber_word(block_ + offset + 4);
  if (size == 0 || data == 0 || side == 0) {
    ring = Ring{};
    return false;
  }
  if (data != ring.data_physical || side != ring.side_physical || !ring.data) {
    ring.data_physical = data;
    ring.side_physical = side;
    ring.data = memory_.host(data, size);
    ring.side = memory_.host(side, size);
  }
  return true;
}

bool FiberRingPort::transmitReady() {
  std::lock_guard<std::mutex> lock(mutex_);
  return refresh(tx_, 4 + 16 * index_, ringSize());
}

bool FiberRingPort::receiveReady() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Receive rings follow all the transmit rings: with 10 loops, loop index 2 has its transmit ring
  // at offset 36 and its receive ring at 196.
  return refresh(rx_, 4 + 16 * (loops_ + index_), ringSize());
}

void FiberRingPort::setNoLine() {
  std::lock_guard<std::mutex> lock(mutex_);
  line_ = Line::none;
}

void FiberRingPort::setLoopback() {
  std::lock_guard<std::mutex> lock(mutex_);
  line_ = Line::loopback;
}

// The two locks are taken one after the other, never together, so the order of the ports cannot
// cause a deadlock. Each port keeps a plain pointer to the other, so both must live as long as
// either is ticked.
void FiberRingPort::crossLink(FiberRingPort& a, FiberRingPort& b) {
  {
    std::lock_guard<std::mutex> lock(a.mutex_);
    a.line_ = Line::cross;
    a.peer_ = &b;
  }
  std::lock_guard<std::mutex> lock(b.mutex_);
  b.line_ = Line::cross;
  b.peer_ = &a;
}

void FiberRingPort::addInstrument(std::shared_ptr<FiberInstrument> instrument) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set even for a null instrument: the line is then a chain on which nobody answers.
  line_ = Line::chain;
  if (instrument) instruments_.push_back(std::move(instrument));
}

void FiberRingPort::setByteRate(double bytes_per_second) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A rate of 0 or less means no limit.
  byte_rate_ = bytes_per_second;
}

void FiberRingPort::failNextEntries(std::uint8_t flags, unsigned count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The flags are added to the side bytes of the next count entries put into the receive ring.
  fail_flags_ = flags;
  fail_count_ = count;
}

void FiberRingPort::changeNextFrame(std::size_t position, std::uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Armed until the next frame opens. Position 0 is the byte after the opening one, and the
  // checksum bytes count as well; the checksum is not adjusted to the change.
  change_armed_ = true;
  change_active_ = false;
  change_position_ = position;
  change_value_ = value;
}

void FiberRingPort::setBroken(bool broken) {
  std::lock_guard<std::mutex> lock(mutex_);
  broken_ = broken;
}

void FiberRingPort::holdFrames(std::uint64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Applies to bytes that arrive from now on; those already queued keep their time.
  hold_ns_ = ms * 1000000;
}

std::uint64_t FiberRingPort::lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

std::uint64_t FiberRingPort::taken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}

// Called with the mutex held. The program moves the head and this side moves the tail; equal
// indices mean an empty ring.
void FiberRingPort::takeTransmit(std::size_t limit, std::vector<FiberLineByte>& out) {
  const std::uint32_t size = ringSize();
  if (!refresh(tx_, 4 + 16 * index_, size)) return;
  std::uint16_t* head_index = index(12 + 16 * index_);
  std::uint16_t* tail_index = index(16 + 16 * index_);
  const std::uint32_t head = std::atomic_ref<std::uint16_t>(*head_index).load(std::memory_order_acquire) % size;
  std::uint32_t tail = std::atomic_ref<std::uint16_t>(*tail_index).load(std::memory_order_relaxed) % size;
  while (tail != head && limit-- > 0) {
    out.push_back({tx_.data[tail], tx_.side[tail] == kFiberFrameControl});
    ++taken_;
    if (++tail >= size) tail = 0;
  }
  // Stored after the bytes are copied, since the program may reuse their places as soon as it sees
  // the new tail.
  std::atomic_ref<std::uint16_t>(*tail_index).store(static_cast<std::uint16_t>(tail), std::memory_order_release);
}

void FiberRingPort::arrive(const std::vector<FiberLineByte>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  arriveLocked(bytes);
}

void FiberRingPort::arriveLocked(const std::vector<FiberLineByte>& bytes) {
  for (FiberLineByte byte : bytes) {
    // The changed byte is chosen as the frame arrives, counted from its opening byte.
    if (byte.frame && (byte.byte & 0x40)) {
      // The armed change goes to this frame alone. A closing byte ends it, so a position beyond
      // the frame's end changes nothing.
      change_active_ = change_armed_;
      change_armed_ = false;
      change_seen_ = 0;
    } else if (byte.frame) {
      change_active_ = false;
    } else if (change_active_) {
      if (change_seen_++ == change_position_) {
        byte.byte = change_value_;
        change_active_ = false;
      }
    }
    pending_.push_back({now_ns_ + hold_ns_, byte});
  }
}

void FiberRingPort::deliverDue() {
  // Looking at the front alone keeps the bytes in order: after the hold is shortened, newer bytes
  // still wait for older ones.
  while (!pending_.empty() && pending_.front().due_ns <= now_ns_) {
    putReceive(pending_.front().byte);
    pending_.pop_front();
  }
}

void FiberRingPort::putReceive(FiberLineByte byte) {
  const std::uint32_t size = ringSize();
  if (!refresh(rx_, 4 + 16 * (loops_ + index_), size)) return;
  std::uint16_t* head_index = index(12 + 16 * (loops_ + index_));
  std::uint16_t* tail_index = index(16 + 16 * (loops_ + index_));
  const std::uint32_t head = std::atomic_ref<std::uint16_t>(*head_index).load(std::memory_order_relaxed) % size;
  const std::uint32_t tail = std::atomic_ref<std::uint16_t>(*tail_index).load(std::memory_order_acquire) % size;
  const std::uint32_t next = (head + 1) % size;
  // One place stays free to tell full from empty, so a ring of 8 holds 7 bytes. A byte that finds
  // no place is counted as lost, and the next one that fits carries the overrun flag.
  if (next == tail) {
    ++lost_;
    overrun_mark_ = true;
    return;
  }
  std::uint8_t flags = byte.frame ? kFiberFrameFlag : 0;
  if (fail_count_ > 0) {
    flags |= fail_flags_;
    --fail_count_;
  }
  if (overrun_mark_) {
    flags |= kFiberOverrunFlag;
    overrun_mark_ = false;
  }
  rx_.data[head] = byte.byte;
  rx_.side[head] = flags;
  // The head moves after data and flags are written, so a reader that sees the new head finds the
  // entry complete.
  std::atomic_ref<std::uint16_t>(*head_index).store(static_cast<std::uint16_t>(next), std::memory_order_release);
}

// Works in three steps: take the sent bytes under the lock, hand them to the peer or the
// instruments without it, then lock again to queue the answers and deliver what is due. Calling a
// peer with the lock held could deadlock when both ports tick at once.
void FiberRingPort::tick(std::uint64_t dt_ns) {
  std::vector<FiberLineByte> sent;
  std::vector<std::vector<FiberLineByte>> frames;
  std::vector<std::shared_ptr<FiberInstrument>> instruments;
  FiberRingPort* peer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ns_ += dt_ns;
    std::size_t limit = static_cast<std::size_t>(-1);
    if (byte_rate_ > 0) {
      // Fractions of a byte carry over: at 1500 bytes per second and 1 ms ticks, a busy line sends
      // 1 byte, then 2, then 1 again.
      credit_ += byte_rate_ * static_cast<double>(dt_ns) / 1e9;
      limit = static_cast<std::size_t>(std::floor(credit_));
    }
    takeTransmit(limit, sent);
    if (byte_rate_ > 0) {
      credit_ -= static_cast<double>(sent.size());
      // An idle line banks no bytes.
      if (sent.size() < limit) credit_ = 0;
    }
    // A broken fibre acts like no line: the transmit ring is still emptied, so the program sees
    // its bytes leave and nothing come back.
    switch (broken_ ? Line::none : line_) {
      case Line::none:
        break;
      case Line::loopback:
        arriveLocked(sent);
        break;
      case Line::cross:
        peer = peer_;
        break;
      case Line::chain:
        for (const FiberLineByte& byte : sent) {
          // assembling_ lives across ticks, so a frame may arrive in pieces. A new opening byte
          // discards an unfinished frame.
          if (byte.frame && (byte.byte & 0x40)) assembling_.clear();
          if (byte.frame && !(byte.byte & 0x40) && !assembling_.empty()) {
            assembling_.push_back(byte);
            frames.push_back(std::move(assembling_));
            assembling_.clear();
            continue;
          }
          if (byte.frame || !assembling_.empty()) assembling_.push_back(byte);
        }
        // Copied so that the instruments stay alive and the list stays fixed while they are called
        // without the lock.
        instruments = instruments_;
        break;
    }
  }
  if (peer && !sent.empty()) peer->arrive(sent);
  // Instruments answer outside the port's lock: they keep their own.
  std::vector<FiberLineByte> answers;
  for (auto& instrument : instruments) {
    instrument->tick(dt_ns);
    // Instruments are served in the order they were added, and their answers join one stream in
    // that order.
    for (const auto& frame : frames) instrument->frame(frame, answers);
    instrument->transmit(answers);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!answers.empty()) arriveLocked(answers);
  // Runs at each tick, even without new bytes, because held bytes may have come due.
  deliverDue();
}

// --- FiberRingFirmware ----------------------------------------------------------------

FiberRingFirmware::FiberRingFirmware(std::uint32_t block_offset, unsigned loops, std::string name, bool loopback)
    : block_offset_(block_offset), loops_(loops), name_(std::move(name)), loopback_(loopback) {}

void FiberRingFirmware::start(const FirmwareSite& site) {
  ports_.clear();
  if (!site.machine) return;
  std::uint8_t* shared = site.machine->memory().host(site.subsystem + pru::kSharedRamOffset, kFiberSharedRamSize);
  // The block needs 4 bytes plus 32 for each loop, 324 for ten, and must fit in the shared RAM;
  // otherwise the firmware runs without ports.
  if (!shared || block_offset_ + 4 + 32 * loops_ > kFiberSharedRamSize) return;
  for (unsigned i = 0; i < loops_; ++i) {
    ports_.push_back(std::make_unique<FiberRingPort>(site.machine->memory(), shared + block_offset_, i, loops_));
    // Set before configure(), so the machine document can override it.
    if (loopback_) ports_.back()->setLoopback();
  }
  configure(*site.machine);
}

// Pointers handed out by port() end here, so callers must ask again after a restart.
void FiberRingFirmware::stop() { ports_.clear(); }

void FiberRingFirmware::tick(std::uint64_t dt_ns) {
  for (auto& port : ports_) port->tick(dt_ns);
}

FiberRingPort* FiberRingFirmware::port(unsigned index) { return index < ports_.size() ? ports_[index].get() : nullptr; }

// "loop_1" is index 0. "loop_", "loop_0" and "loop_2x" give null, as does a number beyond the last
// loop.
FiberRingPort* FiberRingFirmware::port(const std::string& loop) {
  if (loop.rfind("loop_", 0) != 0 || loop.size() == 5) return nullptr;
  try {
    std::size_t used = 0;
    const int n = std::stoi(loop.substr(5), &used);
    return used == loop.size() - 5 && n >= 1 ? port(static_cast<unsigned>(n - 1)) : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void FiberRingFirmware::configure(Machine& machine) {
  if (name_.empty() || machine.configDocument().empty()) return;
  // Parsing without exceptions turns bad text into a value that is not an object, so the next line
  // returns and the defaults stay.
  const nlohmann::json document = nlohmann::json::parse(machine.configDocument(), nullptr, false);
  if (!document.is_object() || !document.contains("fiber") || !document["fiber"].is_object()) return;
  const nlohmann::json& fiber = document["fiber"];
  if (fiber.contains("byte_rate") && fiber["byte_rate"].is_number())
    for (auto& port : ports_) port->setByteRate(fiber["byte_rate"].get<double>());
  if (!fiber.contains(name_) || !fiber[name_].is_object()) return;
  for (const auto& [key, settings] : fiber[name_].items()) {
    FiberRingPort* const loop = port(key);
    if (!loop || !settings.is_object()) continue;
    const std::string line = settings.value("line", "");
    loop->setBroken(settings.value("broken fibre", false));
    if (line == "loopback") {
      loop->setLoopback();
    } else if (line == "cross") {
      FiberRingPort* const peer = port(settings.value("peer", ""));
      // Joins both ends at once, so naming the peer on one of the two loops is enough. A loop
      // cannot be its own peer.
      if (peer && peer != loop) FiberRingPort::crossLink(*loop, *peer);
    } else if (line == "chain" && settings.contains("instruments") && settings["instruments"].is_array()) {
      for (const auto& instrument : settings["instruments"])
        if (instrument.is_object())
          loop->addInstrument(FiberInstrumentRegistry::make(instrument.value("kind", ""), machine, instrument));
    }
  }
}

}  // namespace sim
