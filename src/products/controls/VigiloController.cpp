#include "products/controls/VigiloController.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "core/member.h"
#include "devices/ZEK6ADC.h"
#include "formats/HTML.h"
#include "formats/csv.h"
#include "products/GY730.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"

namespace {

bool vigilo_ends_with(const std::string& text, const char* suffix) {
  const std::string tail(suffix);
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Entirely a decimal floating-point number: an optional sign, digits with an
// optional point (at least one digit), an optional exponent; or nan, inf or
// infinity in any letter case. Blanks, hexadecimal and trailing text are not.
bool vigilo_number(const std::string& text, double& value) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  std::string word;
  for (std::size_t j = i; j < n; ++j) word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[j]))));
  bool valid = word == "nan" || word == "inf" || word == "infinity";
  if (!valid) {
    std::size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < n && text[i] == '.') {
      ++i;
      while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
      std::size_t exponent = 0;
      while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponent;
      if (exponent == 0) return false;
    }
    valid = i == n;
  }
  if (!valid) return false;
  // The text is checked: strtod reads all of it (an exponent beyond the
  // range gives an infinity or 0, as a decimal number that large or small is).
  value = std::strtod(text.c_str(), nullptr);
  return true;
}

// Keeps a path setting on a target-dose file of the folder: a refused value
// is logged once and the last good one (at first the default) written back.
// Connected before anyone follows the setting, so followers read the value
// written back.
void vigilo_keep_confined(StringIO& io) {
  struct Last {
    std::mutex mutex;
    std::string path = VigiloController::kDefaultPath;
  };
  auto last = std::make_shared<Last>();
  auto check = [&io, last] {
    const std::string value = io.value.get();
    if (!VigiloController::confinedFile(value).empty()) {
      std::lock_guard<std::mutex> lock(last->mutex);
      last->path = value;
      return;
    }
    std::string kept;
    {
      std::lock_guard<std::mutex> lock(last->mutex);
      kept = last->path;
    }
    LOG("Error: ", io.getPath(), " refused '", value, "': the target-dose file must be a .csv file directly in ",
        VigiloController::kFolder, "; kept '", kept, "'");
    io.value.set(kept);
  };
  io.get(EVENT_VALUE_CHANGED).connect(check);
  if (io.value.timestamp() != 0) check();
}

VTree vigilo_state(Vertex* owner, const char* name, const char* label) {
  return member::tree(owner, name, label).set("value", "0").set("readonly", "true");
}

}  // namespace

VigiloController::VigiloController(const VTree& tree, AdminManager& admin, ControlPointTable& table)
    : ControllerBase(tree, admin, table),
      product_(dynamic_cast<GY730*>(getParent())),
      arm_state(vigilo_state(this, "arm_state", "ARM State")),
      arm_command_state(vigilo_state(this, "arm_command_state", "ARM Command State")),
      highlight_pixels(member::tree(this, "highlight_pixels").set("hidden", "true")),
      csv_path(member::tree(this, "csv_path")
                   .set("value", kDefaultPath)
                   .set("hidden", "true")
                   .set("permissions", "protected")),
      upload_target_dose(member::tree(this, "upload_target_dose", "Upload Target Dose", "Upload Target Dose File.")
                             .set("target/value", kDefaultPath)
                             .set("target/store", "config")
                             .set("accept/value", ".csv")
                             .set("permissions", "prescription")),
      dose_threshold(member::tree(this, "dose_threshold", "Dose Threshold")
                         .set("value", "0.5")
                         .set("format", ".4f")
                         .set("units", "pC")
                         .set("store", "config")
                         .set("permissions", "protected")) {
  // FT1 carries the beam signal the runs raise and drop.
  if (product_) {
    product_->ft1.claimFor(*this);
    product_->ft1.mode.claimFor(*this);
  }
  vigilo_keep_confined(csv_path);
  vigilo_keep_confined(upload_target_dose.target);
  pru_command_state.get(EVENT_VALUE_CHANGED).connect([this] { base_commands_.fetch_add(1); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

VigiloController::~VigiloController() {
  for (const Disconnector& disconnect : board_) disconnect();
}

std::string VigiloController::confinedFile(const std::string& device_path) {
  if (!vigilo_ends_with(device_path, ".csv")) return {};
  const std::string host = device::confined(device_path, kFolder, false);
  if (host.empty() || !vigilo_ends_with(filesystem::filename(host), ".csv")) return {};
  // Directly in the folder, also where a link inside it leads elsewhere.
  const std::string folder = device::confined(kFolder, "/", false);
  if (folder.empty() || filesystem::parent_path(host) != folder) return {};
  return host;
}

// --- start -------------------------------------------------------------------------------

void VigiloController::onInitialized() {
  if (product_)
    board_.push_back(product_->adc.get(ZEK6ADC::EVENT_AVERAGED).connect([this] { onCycle(); }));
  // Uploads land where the file is read from, also for a configured path.
  const auto follow = [this] {
    const std::string path = csv_path.value.get();
    StringIO& target = upload_target_dose.target;
    if (target.value.isUnset() || target.value.get() != path) target.value.set(path);
  };
  csv_path.get(EVENT_VALUE_CHANGED).connect(follow);
  follow();
  upload_target_dose.get(EVENT_IO_PRESSED).connect([this] { Node::post([this] { parseCsvFile(); }); });
  resetController();
}

// --- the target-dose file ------------------------------------------------------------------

void VigiloController::parseCsvFile() {
  const std::string path = csv_path.value.get();
  const std::string host = confinedFile(path);
  if (host.empty()) {
    LOG("Error: ", csv_path.getPath(), " '", path, "' is not a .csv file directly in ", kFolder, ": no target doses read");
    return;
  }
  // Read before the lock is taken: the acquisition waits for nothing but the copy.
  std::vector<std::pair<std::size_t, double>> doses;
  csv::read_file(host, [&doses](std::int32_t line, std::vector<std::string>& fields) {
    if (fields.size() < kRowPixels + 1) return false;
    if (line == 0) return true;
    if (line > static_cast<std::int32_t>(kRowPixels)) return false;
    for (std::size_t i = 1; i <= kRowPixels; ++i) {
      double value = 0;
      if (vigilo_number(fields[i], value))
        doses.emplace_back(kRowPixels * static_cast<std::size_t>(line - 1) + (i - 1), value);
      else
        LOG("word[", line, "][", i, "]: ", fields[i], " is not a double.");
    }
    return true;
  });
  // A target that is not a finite number switches its pixel's guard off
  // (NaN never falls below the threshold, nor does +inf less a charge): the
  // file is not taken at all, and the doses stay as they were.
  for (const auto& [pixel, value] : doses) {
    if (std::isfinite(value)) continue;
    LOG("Error: ", csv_path.getPath(), " '", path, "' refused: the target of pixel ", pixel, " is ", value,
        ", not a finite number; the target doses stay as they were");
    return;
  }
  SessionLock lock(*this);
  for (const auto& [pixel, value] : doses) {
    target_[pixel] = value;
    remaining_[pixel] = value;
  }
}

std::array<double, VigiloController::kPixels> VigiloController::targetDoses() const {
  SessionLock lock(*this);
  return target_;
}

std::array<double, VigiloController::kPixels> VigiloController::remainingDoses() const {
  SessionLock lock(*this);
  return remaining_;
}

// --- the board -------------------------------------------------------------------------------

std::size_t VigiloController::pixelCount() const {
  if (!product_) return 0;
  const long long width = product_->pixelated.width.value.get();
  const long long height = product_->pixelated.height.value.get();
  if (width <= 0 || height <= 0) return 0;
  const long long count = width * height;
  return count < static_cast<long long>(kPixels) ? static_cast<std::size_t>(count) : kPixels;
}

void VigiloController::readAccumulated(std::array<float, kPixels>& into) const { product_->readAccumulated(into); }

void VigiloController::onCycle() {
  // Checked before the lock as well: most cycles find the guard idle.
  if (!product_ || stateText() != "active") return;
  SessionLock lock(*this);
  if (stateText() != "active") return;
  std::array<float, kPixels> accumulated;
  readAccumulated(accumulated);
  const std::size_t n = pixelCount();
  const double threshold = dose_threshold.value.get();
  std::vector<int> reached;
  for (std::size_t k = 0; k < n; ++k) {
    remaining_[k] = target_[k] - static_cast<double>(accumulated[k]);
    // A NaN on either side never passes.
    if (remaining_[k] < threshold) reached.push_back(static_cast<int>(k));
  }
  // One change per cycle however many pixels reached their target.
  if (!reached.empty()) {
    std::vector<int> list = highlight_pixels.value.get();
    list.insert(list.end(), reached.begin(), reached.end());
    highlight_pixels.value.setAlways(list);
  }
  if (!highlight_pixels.value.get().empty()) stop();
}

// --- commands ---------------------------------------------------------------------------------

void VigiloController::start() {
  SessionLock lock(*this);
  const unsigned short previous = arm_command_state.value.get();
  arm_command_state.value.setAlways(kStart);
  const unsigned written = base_commands_.load();
  ControllerBase::start();
  if (base_commands_.load() == written) {
    // Refused (not idle, or the ready permit revoked): nothing else changes.
    arm_command_state.value.setAlways(previous);
    return;
  }
  // The base turned the start into a stop: the stop's values hold.
  if (pru_command_state.value.get() != kStart) return;
  if (product_) {
    GY730& product = *product_;
    if (!product.accumulated_charge_enabled.isTrue()) product.accumulated_charge_enabled.value.set(true);
    product.zeroAccumulated();
    product.ft1.value.set(true);
    // Refused while the relay's permit is revoked: the run is active all the same.
    product.relay_a.close();
  }
  arm_state.value.setAlways(kActive);
}

void VigiloController::pause() {
  SessionLock lock(*this);
  arm_command_state.value.setAlways(kPause);
  ControllerBase::pause();
  if (product_) {
    // What was delivered since the start comes off the targets; the next
    // start zeroes the accumulated values and continues with the rest.
    std::array<float, kPixels> accumulated;
    readAccumulated(accumulated);
    for (std::size_t k = 0; k < kPixels; ++k) target_[k] -= static_cast<double>(accumulated[k]);
    product_->ft1.value.set(false);
    product_->relay_a.open();
  }
  arm_state.value.setAlways(kIdle);
}

void VigiloController::stop() {
  SessionLock lock(*this);
  arm_command_state.value.setAlways(kStop);
  ControllerBase::stop();
  if (product_) {
    product_->ft1.value.set(false);
    product_->relay_a.open();
  }
  arm_state.value.setAlways(kStopped);
}

void VigiloController::resetController() {
  SessionLock lock(*this);
  // A running guard must be stopped first: a reset would leave the relay
  // closed with nothing watching the doses.
  if (isActive()) {
    refreshButtons();
    return;
  }
  arm_command_state.value.setAlways(kReset);
  ControllerBase::resetController();
  parseCsvFile();
  remaining_ = target_;
  highlight_pixels.clear();
  arm_state.value.setAlways(kIdle);
}

// --- state text -------------------------------------------------------------------------------

void VigiloController::show(const char* text, const char* colour) {
  state.value.set(text);
  if (!state.color.equals(colour)) state.color.set(colour);
}

void VigiloController::onEvaluate() {
  if (isActive())
    show("active", "orange");
  else if (isComplete())
    show("completed", "blue");
  else if (isStopped())
    show("stopped", "red");
  else if (isIdle() && isPauseCommanded())
    show("paused", "blue");
  else if (isIdle() && highlight_pixels.value.get().empty())
    show("ready", "green");
  else if (isIdle())
    show("idle", "gray");
  else
    show("error", "red");
}

// --- renderings -------------------------------------------------------------------------------

HTML& VigiloController::renderHook(HTML& element) const {
  HTML& section = element.addSection("", "Vigilo Control", "settings");
  section.setAttribute("open", true);
  if (product_) product_->target_dose_enabled.renderPreviewHTML(section).addClass("bp5-inline compact");
  dose_threshold.renderPreviewHTML(section).addClass("bp5-inline compact");
  upload_target_dose.renderPreviewHTML(section).addClass("bp5-inline compact");
  return element;
}

HTML& VigiloController::renderValueHTML(HTML& element) const {
  renderCommandRow(element);
  if (isDevelopMode()) {
    HTML& develop = element.addRow("gaps justify-evenly");
    arm_command_state.renderPreviewHTML(develop).addClass("bp5-inline compact");
    arm_state.renderPreviewHTML(develop).addClass("bp5-inline compact");
  }
  return element;
}

HTML& VigiloController::renderContentHTML(HTML& element) const { return renderHook(element); }
