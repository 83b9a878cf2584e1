/*
 * Simulates interlock loops that a program checks through test outputs. A loop's input goes low
 * while its test output is enabled and high, and a summary line tells whether all loops read high.
 * The levels are computed when the banks ask for them, through callbacks set in the constructor.
 * Listeners on the test outputs feed history_, from which the summary can be given late. mutex_
 * guards the faults, the lag and the history, and methods ending in Locked expect it to be held.
 */
#include "sim/InterlockEquipment.h"

#include <algorithm>
#include <stdexcept>

#include "sim/Machine.h"
#include "sim/MachineSection.h"
#include "std/logging.h"

namespace sim {

// Every bank is checked before any callback is registered, so a constructor that throws leaves
// none behind.
InterlockEquipment::InterlockEquipment(const Wiring& wiring, Clock clock)
    : wiring_(wiring), clock_(std::move(clock)) {
  for (const GpioLine& line : wiring_.test_outputs)
    if (!line.bank) throw std::invalid_argument("a test output without its bank");
  for (const GpioLine& line : wiring_.interlocks)
    if (!line.bank) throw std::invalid_argument("an interlock input without its bank");
  if (!wiring_.summary.bank) throw std::invalid_argument("a summary line without its bank");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first entry makes history_ non-empty, which noteChange() and summaryLevel() rely on when
    // they call back() and front().
    history_.emplace_back(clock_(), allHighLocked());
  }
  std::vector<GpioBank*> banks;
  for (const GpioLine& line : wiring_.test_outputs)
    if (std::find(banks.begin(), banks.end(), line.bank) == banks.end()) banks.push_back(line.bank);
  // One listener per bank is enough, as the callback ignores which line changed and looks at all
  // loops.
  for (GpioBank* bank : banks)
    listeners_.emplace_back(bank, bank->addListener([this](unsigned, bool) { noteChange(); }));
  for (std::size_t i = 0; i < kLoops; ++i)
    wiring_.interlocks[i].bank->setInputSource(wiring_.interlocks[i].line, [this, i] { return interlockLevel(i + 1); });
  wiring_.summary.bank->setInputSource(wiring_.summary.line, [this] { return summaryLevel(); });
}

// The callbacks capture this, so they have to be withdrawn from the banks before the object goes.
InterlockEquipment::~InterlockEquipment() {
  for (const GpioLine& line : wiring_.interlocks) line.bank->setInputSource(line.line, nullptr);
  wiring_.summary.bank->setInputSource(wiring_.summary.line, nullptr);
  for (const auto& [bank, id] : listeners_) bank->removeListener(id);
}

bool InterlockEquipment::testOutputHigh(std::size_t index) const {
  const GpioLine& output = wiring_.test_outputs[index];
  // A line that is not enabled as an output does not count, whatever its level.
  return output.bank->outputEnabled(output.line) && output.bank->level(output.line);
}

bool InterlockEquipment::interlockLevelLocked(std::size_t index) const {
  // A broken loop stays high even while its test output is driven.
  return broken_[index] || !testOutputHigh(index);
}

bool InterlockEquipment::allHighLocked() const {
  for (std::size_t i = 0; i < kLoops; ++i)
    if (!interlockLevelLocked(i)) return false;
  return true;
}

void InterlockEquipment::noteChange() {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool all_high = allHighLocked();
  // Only flips are stored, so neighbouring entries always differ.
  if (history_.back().second == all_high) return;
  const std::uint64_t now = clock_();
  history_.emplace_back(now, all_high);
  // Entries before the latest one the lag reaches are of no more use.
  const std::uint64_t reach = now > lag_ns_ ? now - lag_ns_ : 0;
  // Keeps the newest entry at or before reach, since it still gives the delayed level. With a lag
  // of 10, a time of 100 and entries at 50, 85, 95 and 100, reach is 90 and only the entry at 50
  // goes.
  auto first = history_.begin();
  while (first + 1 != history_.end() && (first + 1)->first <= reach) ++first;
  history_.erase(history_.begin(), first);
}

// Loops count from 1 here and from 0 in the arrays. The lock is released before noteChange(),
// which takes it again.
void InterlockEquipment::setBroken(std::size_t loop, bool broken) {
  if (loop == 0 || loop > kLoops) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    broken_[loop - 1] = broken;
  }
  noteChange();
}

void InterlockEquipment::setSummaryStuck(std::optional<bool> level) {
  std::lock_guard<std::mutex> lock(mutex_);
  stuck_ = level;
}

void InterlockEquipment::setSummaryLagNs(std::uint64_t lag_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  lag_ns_ = lag_ns;
}

bool InterlockEquipment::interlockLevel(std::size_t loop) const {
  if (loop == 0 || loop > kLoops) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return interlockLevelLocked(loop - 1);
}

// A stuck level overrides everything, and without a lag the live state is used. Otherwise the
// level is the one that held lag_ns_ ago: after a flip at 100 with a lag of 30, a read at 120
// gives the old level and one at 130 the new.
bool InterlockEquipment::summaryLevel() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stuck_) return *stuck_;
  if (lag_ns_ == 0) return allHighLocked();
  const std::uint64_t now = clock_();
  const std::uint64_t reach = now > lag_ns_ ? now - lag_ns_ : 0;
  bool level = history_.front().second;
  for (const auto& [time, all_high] : history_)
    if (time <= reach) level = all_high;
  return level;
}

// Returns null when the section is absent or when anything in it is invalid, in which case the
// reason is logged.
std::unique_ptr<InterlockEquipment> InterlockEquipment::fromDocument(Machine& machine, const std::string& document) {
  auto section = machine_section(document, "interlock equipment");
  if (!section) return nullptr;
  try {
    if (!section->is_object()) throw std::invalid_argument("not an object");
    Wiring wiring;
    const auto lines = [&machine](const nlohmann::json& list, std::array<GpioLine, kLoops>& out, const char* what) {
      if (!list.is_array() || list.size() != kLoops)
        throw std::invalid_argument(std::string("\"") + what + "\" needs 8 lines");
      for (std::size_t i = 0; i < kLoops; ++i) out[i] = gpio_line(machine, list[i].get<std::string>());
    };
    lines(section->at("test outputs"), wiring.test_outputs, "test outputs");
    lines(section->at("interlocks"), wiring.interlocks, "interlocks");
    wiring.summary = gpio_line(machine, section->at("summary").get<std::string>());
    std::vector<std::size_t> broken;
    if (section->contains("broken"))
      for (const auto& loop : section->at("broken")) {
        const auto n = loop.get<std::size_t>();
        // Checked here because setBroken() silently ignores a number out of range.
        if (n == 0 || n > kLoops) throw std::out_of_range("broken loop " + std::to_string(n));
        broken.push_back(n);
      }
    std::optional<bool> stuck;
    if (section->contains("summary stuck")) {
      const std::string level = section->at("summary stuck").get<std::string>();
      if (level != "high" && level != "low") throw std::invalid_argument("\"summary stuck\" is \"high\" or \"low\"");
      stuck = level == "high";
    }
    const double lag_ms = section->value("summary lag ms", 0.0);
    // Written as a negated comparison so that NaN is refused as well.
    if (!(lag_ms >= 0) || lag_ms > 60000) throw std::out_of_range("\"summary lag ms\" beyond 0 to 60000");
    // The clock refers to the machine, which must outlive the model.
    auto model = std::make_unique<InterlockEquipment>(wiring, [&machine] { return machine.nowNs(); });
    for (std::size_t n : broken) model->setBroken(n, true);
    model->setSummaryStuck(stuck);
    // Milliseconds to nanoseconds: 2.5 becomes 2500000.
    model->setSummaryLagNs(static_cast<std::uint64_t>(lag_ms * 1e6));
    return model;
  } catch (const std::exception& e) {
    LOG("Error: sim/machine.json interlock equipment not taken: ", e.what());
    return nullptr;
  }
}

}  // namespace sim
