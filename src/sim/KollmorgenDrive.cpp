/*
 * Simulates a servo drive whose registers are served over Modbus. Writes from a client reach
 * onWrite, which starts or stops a motion, while the drive's own thread in run advances the
 * position every 5 ms and publishes position, arrival and analog input. The mutex guards the
 * motion state shared by these two paths. A motion is computed from its start position and elapsed
 * time, so uneven ticks add no error.
 */
#include "sim/KollmorgenDrive.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "sim/AnalogWorld.h"
#include "sim/MachineSection.h"
#include "std/logging.h"

namespace sim {

namespace {

// Values sit high word first. For the 32-bit ones the code works on the low word at address + 1;
// the position takes four words.
constexpr int kAnalogInput = 12;
constexpr int kDigitalInput1 = 128;
constexpr int kDriveEnable = 254;
constexpr int kMotionStatus = 268;
constexpr int kOperationMode = 270;
constexpr int kDriveStop = 274;
constexpr int kHoming = 408;
constexpr int kMotionTaskStart = 544;
constexpr int kPosition = 588;
constexpr std::uint16_t kArrivedBit = 0x0800;
constexpr auto kTick = std::chrono::milliseconds(5);

// Position 0x12345 gives 0x0001 for shift 16 and 0x2345 for shift 0. A negative value keeps its
// sign bits, so -1 gives 0xFFFF in every word.
std::uint16_t word_of(std::int64_t value, int shift) { return static_cast<std::uint16_t>((value >> shift) & 0xFFFF); }

}  // namespace

KollmorgenDrive::KollmorgenDrive(int port, AnalogWorld* world, std::string analogInput)
    : server_(std::make_unique<ModbusServer>(1024, port)), world_(world), analogInput_(std::move(analogInput)) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A drive at rest counts as arrived.
    server_->setWord(kMotionStatus + 1, kArrivedBit);
    publishPosition();
  }
  server_->onWrite([this](const ModbusServer::Request& request) { onWrite(request); });
  // The thread starts last because run uses the members set up above.
  thread_ = std::thread([this] { run(); });
}

KollmorgenDrive::~KollmorgenDrive() {
  {
    // Setting the flag under the mutex keeps run from testing it and then sleeping through the
    // notification.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // The server thread calls back into the drive: it ends first.
  server_.reset();
}

// Gives null when the section is absent, a setting is bad or the server is not listening. The
// drive keeps a pointer to world, so world must outlive it.
std::unique_ptr<KollmorgenDrive> KollmorgenDrive::fromDocument(const std::string& document, AnalogWorld& world) {
  auto section = machine_section(document, "servo drive");
  if (!section) return nullptr;
  std::unique_ptr<KollmorgenDrive> drive;
  try {
    if (!section->is_object()) throw std::invalid_argument("not an object");
    const int port = section->value("port", 0);
    if (port < 0 || port > 65535) throw std::invalid_argument("port out of range");
    drive = std::make_unique<KollmorgenDrive>(port, &world, section->value("analog input", std::string("kollmorgen/ain")));
  } catch (const std::exception& error) {
    LOG("Error: sim/machine.json servo drive not taken: ", error.what());
    return nullptr;
  }
  if (!drive->server().listening()) return nullptr;
  return drive;
}

int KollmorgenDrive::lowByte(int address) const { return server_->word(address + 1) & 0xFF; }

void KollmorgenDrive::onWrite(const ModbusServer::Request& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // True when the request covers the low word at address + 1. A write of two words at 544 counts
  // for kMotionTaskStart; one word at 544 alone does not.
  const auto written = [&request](int address) {
    return request.address <= address + 1 && address + 1 < request.address + request.count;
  };
  // The values come from the registers and not from the request, so enable and mode may have been
  // written earlier. Only starts depend on this; a stop is obeyed regardless.
  const bool ready = lowByte(kDriveEnable) != 0 && lowByte(kOperationMode) == 2;
  if (written(kDriveStop) && lowByte(kDriveStop) != 0 && moving_) {
    // The position stays where the last tick left it, and the arrived bit stays clear because the
    // target was not reached.
    moving_ = false;
    server_->setWord(kMotionStatus + 1, server_->word(kMotionStatus + 1) & ~kArrivedBit);
  }
  if (written(kMotionTaskStart) && ready) {
    const int task = server_->word(kMotionTaskStart + 1);
    // The task number selects an absolute angle: task times kDegreesPerTask, in counts.
    startMotion(std::llround(task * kDegreesPerTask * kCountsPerDegree));
  }
  if (written(kHoming) && ready && lowByte(kHoming) == 1) startMotion(0);
}

// The caller holds mutex_. A start during a motion takes off from the latest computed position.
// The speed is copied, so setSpeed affects the next motion and not the current one.
void KollmorgenDrive::startMotion(std::int64_t target) {
  start_ = position_;
  target_ = target;
  started_ = std::chrono::steady_clock::now();
  motionSpeed_ = speed_;
  moving_ = true;
  server_->setWord(kMotionStatus + 1, server_->word(kMotionStatus + 1) & ~kArrivedBit);
}

void KollmorgenDrive::publishPosition() {
  server_->setWords(kPosition,
                    {word_of(position_, 48), word_of(position_, 32), word_of(position_, 16), word_of(position_, 0)});
}

void KollmorgenDrive::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (moving_) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
      // At 90 degrees per second, half a second gives 45 degrees' worth of counts.
      const auto travelled = static_cast<std::int64_t>(seconds * motionSpeed_ * kCountsPerDegree);
      const std::int64_t distance = target_ - start_;
      // Landing exactly on target_ avoids overshoot. A motion of zero length arrives on the first
      // pass.
      if (travelled >= std::llabs(distance)) {
        position_ = target_;
        moving_ = false;
        server_->setWord(kMotionStatus + 1, server_->word(kMotionStatus + 1) | kArrivedBit);
      } else {
        position_ = start_ + (distance < 0 ? -travelled : travelled);
      }
      publishPosition();
    }
    if (world_) {
      // Volts become millivolts, limited to what a signed word holds: 40 V reads 32767, and -1 V
      // becomes -1000, stored as 0xFC18.
      const double millivolts = std::clamp(world_->input(analogInput_) * 1000.0, -32768.0, 32767.0);
      server_->setWord(kAnalogInput + 1, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(millivolts))));
    }
    // The wait releases the mutex, which lets onWrite and the accessors in, and ends early on
    // shutdown.
    wake_.wait_for(lock, kTick, [this] { return stopping_; });
  }
}

std::int64_t KollmorgenDrive::position() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return position_;
}

bool KollmorgenDrive::moving() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return moving_;
}

void KollmorgenDrive::setSpeed(double degreesPerSecond) {
  std::lock_guard<std::mutex> lock(mutex_);
  speed_ = degreesPerSecond;
}

void KollmorgenDrive::setDigitalInput(bool on) { server_->setWord(kDigitalInput1 + 1, on ? 1 : 0); }

void KollmorgenDrive::setAtPanel(int address, std::int32_t value) {
  // The unsigned copy keeps the bit pattern for splitting: -2 is written as 0xFFFF, 0xFFFE.
  const auto bits = static_cast<std::uint32_t>(value);
  server_->setWords(address, {static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits & 0xFFFF)});
}

}  // namespace sim
