/*
 * Carries pin levels between simulated room devices, and from them to the machine's GPIO lines,
 * along a fixed set of named wires. The constructor makes the wires whose two ends exist. A thread
 * then calls follow() at a fixed period to read each driving pin and pass its level on. Wires can
 * be broken or stuck high, which takes effect at once. One mutex guards the wire states.
 */
#include "sim/RoomWiring.h"

#include <chrono>
#include <optional>
#include <stdexcept>

#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/RoomDevice.h"

namespace sim {

namespace {

// A JSON boolean or text without the blanks around it; nothing for a file
// caught empty between a writer's truncation and its write.
std::optional<std::string> room_wiring_read(const RoomDevice& device, const std::string& io_path) {
  std::string text = device.value(io_path);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

struct RoomWiring::Wire {
  std::string name;
  RoomDevice* from = nullptr;
  std::string from_pin;
  // A device pin or a GPIO line at the far end.
  RoomDevice* to = nullptr;
  std::string to_pin;
  GpioBank* bank = nullptr;
  unsigned line = 0;
  bool broken = false;
  bool stuck_high = false;
  // The driving pin as last read whole.
  bool driven = false;
  bool output = false;
  // What the far end was last given (GPIO ends).
  std::optional<bool> given;
};

// Devices are recognised by their path. The first of each kind is taken, while "/ey730" has two
// places filled in list order; further ones stay unwired. The device pointers are kept, so the
// devices must outlive this object.
RoomWiring::RoomWiring(Machine* machine, const std::vector<RoomDevice*>& devices) {
  RoomDevice* nz8 = nullptr;
  RoomDevice* rz6 = nullptr;
  RoomDevice* vz5 = nullptr;
  RoomDevice* ey730[2] = {nullptr, nullptr};
  for (RoomDevice* device : devices) {
    if (!device) continue;
    const std::string& path = device->devicePath();
    if (path == "/nz8" && !nz8) nz8 = device;
    if (path == "/rz6" && !rz6) rz6 = device;
    if (path == "/vz5" && !vz5) vz5 = device;
    if (path == "/ey730") {
      if (!ey730[0]) {
        ey730[0] = device;
      } else if (!ey730[1]) {
        ey730[1] = device;
      }
    }
  }
  const auto pin = [](RoomDevice* device, const char* name) {
    return device ? device->devicePath() + "/" + name : std::string();
  };
  // Without one of its ends a wire is not made, and its name is then unknown to setBroken() and
  // setStuckHigh().
  const auto to_pin = [&](const char* name, RoomDevice* from, const char* from_name, RoomDevice* to, const char* to_name) {
    if (!from || !to) return;
    auto wire = std::make_unique<Wire>();
    wire->name = name;
    wire->from = from;
    wire->from_pin = pin(from, from_name);
    wire->to = to;
    wire->to_pin = pin(to, to_name);
    wires_.push_back(std::move(wire));
  };
  const auto to_line = [&](const char* name, RoomDevice* from, const char* line) {
    if (!from || !machine) return;
    GpioLine target;
    try {
      target = gpio_line(*machine, line);
    } catch (const std::invalid_argument&) {
      return;  // a board without that bank
    }
    auto wire = std::make_unique<Wire>();
    wire->name = name;
    wire->from = from;
    wire->from_pin = pin(from, "digital_expansion/d1");
    wire->bank = target.bank;
    wire->line = target.line;
    wires_.push_back(std::move(wire));
  };
  to_pin("run_rz6", nz8, "ft2", rz6, "digital_expansion/d4");
  to_pin("run_ey730_1", nz8, "ft2", ey730[0], "digital_expansion/d4");
  to_pin("run_ey730_2", nz8, "ft2", ey730[1], "digital_expansion/d4");
  to_pin("move_nz8", rz6, "digital_expansion/d2", nz8, "digital_expansion/d2");
  to_pin("move_ey730_1", rz6, "digital_expansion/d2", ey730[0], "digital_expansion/d2");
  to_pin("move_ey730_2", rz6, "digital_expansion/d2", ey730[1], "digital_expansion/d2");
  to_line("beam_enable_nz8", nz8, "gpio2/2");
  to_line("beam_enable_rz6", rz6, "gpio0/28");
  to_line("beam_enable_ey730_1", ey730[0], "gpio1/29");
  to_line("beam_enable_ey730_2", ey730[1], "gpio1/17");
  to_pin("fibre_rz6_vz5", rz6, "ft1", vz5, "fr1");
  to_pin("fibre_vz5_rz6", vz5, "ft1", rz6, "fr1");
  // A first pass here gives the far ends their levels before the constructor returns, not one
  // period later.
  follow();
  if (!wires_.empty()) thread_ = std::thread([this] { run(); });
}

RoomWiring::~RoomWiring() {
  {
    // Set under the lock so that run() cannot miss the notification between its check and its
    // wait.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> RoomWiring::wires() const {
  std::vector<std::string> names;
  for (const auto& wire : wires_) names.push_back(wire->name);
  return names;
}

// Callers hold mutex_ while they use the result. The pointer stays valid because the list does not
// change after construction.
RoomWiring::Wire* RoomWiring::find(const std::string& name) {
  for (const auto& wire : wires_)
    if (wire->name == name) return wire.get();
  return nullptr;
}

bool RoomWiring::setBroken(const std::string& name, bool broken) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Wire* wire = find(name);
    if (!wire) return false;
    wire->broken = broken;
  }
  // follow() locks the same mutex, hence the block above that releases it first. The new level is
  // at the far end when this returns.
  follow();
  return true;
}

bool RoomWiring::setStuckHigh(const std::string& name, bool stuck) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Wire* wire = find(name);
    if (!wire) return false;
    wire->stuck_high = stuck;
  }
  follow();
  return true;
}

void RoomWiring::follow() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& wire : wires_) {
    // A device that is gone drives nothing and takes nothing.
    if (wire->to && wire->to->refused()) continue;
    // A gone source counts as no output, so its wire falls to low. When the mode or level of a
    // present source cannot be read, the last known one is kept.
    if (wire->from->refused()) wire->output = false;
    else if (auto mode = room_wiring_read(*wire->from, wire->from_pin + "/mode")) wire->output = *mode == "\"output\"";
    if (auto level = wire->from->refused() ? std::nullopt : room_wiring_read(*wire->from, wire->from_pin)) {
      if (*level == "true") wire->driven = true;
      if (*level == "false") wire->driven = false;
    }
    // Stuck high wins over everything, even a broken wire. Otherwise an output pin at true gives
    // high, and the same pin as an input, or with its wire broken, gives low.
    const bool level = wire->stuck_high || (!wire->broken && wire->output && wire->driven);
    if (wire->bank) {
      // An empty "given" differs from both levels, so the first pass always sets the line; later
      // passes set it only on a change.
      if (wire->given != level) wire->bank->setInput(wire->line, level);
      wire->given = level;
      continue;
    }
    // A pin that drives itself is not overwritten.
    if (room_wiring_read(*wire->to, wire->to_pin + "/mode") == std::optional<std::string>("\"output\"")) continue;
    const std::string text = level ? "true" : "false";
    // Compared with the file itself, so a level changed by someone else is put right on the next
    // pass, while an unchanged one is not rewritten.
    if (room_wiring_read(*wire->to, wire->to_pin) != std::optional<std::string>(text)) wire->to->publish(wire->to_pin, text);
  }
}

void RoomWiring::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, std::chrono::milliseconds(kPeriodMs));
    if (stopping_) break;
    // follow() takes the mutex itself, so holding it here would deadlock. The loop condition
    // checks stopping_ again once the lock is back.
    lock.unlock();
    follow();
    lock.lock();
  }
}

}  // namespace sim
