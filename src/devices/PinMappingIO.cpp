#include "devices/PinMappingIO.h"

#include <exception>

#include "core/AdminManager.h"
#include "core/ButtonIO.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "formats/csv.h"
#include "std/filesystem.h"
#include "std/logging.h"

namespace {

// A pin number as the mapping file writes it: decimal digits after an
// optional sign, up to 65535; a "-" negates modulo 65536, which no channel
// count reaches. False for anything else.
bool pin_mapping_parse(const std::string& text, std::uint32_t& pin) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return false;
  std::uint32_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
    if (value > 65535) return false;
  }
  pin = negative ? (65536 - value) % 65536 : value;
  return true;
}

VTree pin_mapping_option(Vertex* select, const char* name, const char* label, const char* icon, const char* detail) {
  return member::tree(select, name, label, detail).set("icon", icon);
}

}  // namespace

// ------------------------------------------------------------------ one mapping

PinMappingIO::PinMappingIO(const VTree& tree)
    : UploadIO(VTree()
                   .set("target/value", "/root/config/pin_mapping.csv")
                   .set("accept/value", ".csv")
                   .set("permissions", "protected")
                   .merge(tree)),
      tables_(std::make_shared<const Tables>()),
      channel_count_([] { return 0u; }),
      use_csv_mapping(member::tree(this, "use_csv_mapping", "Use CSV Mapping",
                                   "When enabled, the uploaded CSV file will be used to map the pins in this mode.")
                          .set("value", "false")
                          .set("hidden", "true")) {
  file_hash.value.get(EVENT_VALUE_CHANGED).connect([this] { onFileHash(); });
}

PinMappingIO::~PinMappingIO() = default;

std::int32_t PinMappingIO::mapIndex(std::uint32_t index) const {
  std::lock_guard<ValueLock> guard(tables_lock_);
  const std::vector<std::int32_t>& mapping = tables_->mapping;
  return index < mapping.size() ? mapping[index] : static_cast<std::int32_t>(index);
}

std::int32_t PinMappingIO::unmapIndex(std::uint32_t index) const {
  std::lock_guard<ValueLock> guard(tables_lock_);
  const std::vector<std::int32_t>& inverse = tables_->inverse;
  return index < inverse.size() ? inverse[index] : static_cast<std::int32_t>(index);
}

std::vector<std::int32_t> PinMappingIO::mapping() const {
  std::lock_guard<ValueLock> guard(tables_lock_);
  return tables_->mapping;
}

std::vector<std::int32_t> PinMappingIO::inverse() const {
  std::lock_guard<ValueLock> guard(tables_lock_);
  return tables_->inverse;
}

void PinMappingIO::setMapping(const std::vector<std::int32_t>& one_based) {
  std::vector<std::int32_t> mapping;
  mapping.reserve(one_based.size());
  for (std::int32_t entry : one_based) mapping.push_back(entry - 1);
  install(std::move(mapping));
}

void PinMappingIO::adoptMapping(std::vector<std::int32_t>&& zero_based) { install(std::move(zero_based)); }

void PinMappingIO::buildInverse() { install(mapping()); }

void PinMappingIO::install(std::vector<std::int32_t>&& mapping) {
  auto tables = std::make_shared<Tables>();
  tables->inverse.assign(mapping.size(), 0);
  // An entry outside 0 .. n - 1 has no place in the inverse; the board's
  // own tables are permutations.
  for (std::size_t i = 0; i < mapping.size(); ++i)
    if (mapping[i] >= 0 && static_cast<std::size_t>(mapping[i]) < mapping.size())
      tables->inverse[static_cast<std::size_t>(mapping[i])] = static_cast<std::int32_t>(i);
  tables->mapping = std::move(mapping);
  std::shared_ptr<const Tables> previous;
  {
    std::lock_guard<ValueLock> guard(tables_lock_);
    previous = std::exchange(tables_, std::move(tables));
  }
}

void PinMappingIO::setChannelCount(std::uint32_t count) {
  setChannelCount([count] { return count; });
}

void PinMappingIO::setChannelCount(std::function<std::uint32_t()> count) { channel_count_ = std::move(count); }

std::uint32_t PinMappingIO::channelCount() const { return channel_count_(); }

void PinMappingIO::onFileHash() {
  if (!use_csv_mapping.isTrue()) return;
  // The upload that changed the hash must complete whatever the file holds.
  try {
    if (readCSV()) emit(kMappingChanged);
  } catch (const std::exception& error) {
    LOG("Error: ", getPath(), " pin mapping: ", error.what());
  }
}

bool PinMappingIO::readCSV() {
  const std::string path = targetFile();
  if (path.empty()) return false;
  if (!filesystem::exists(path)) {
    install({});
    return true;
  }
  const std::uint32_t channels = channelCount();
  std::vector<std::int32_t> mapping;
  std::vector<bool> named(channels, false);
  std::string refusal;
  bool called = false;
  csv::read_file(path, [&](std::int32_t line, std::vector<std::string>& fields) {
    called = true;
    if (fields.size() < 2) {
      if (line == 0) refusal = "it has no header";
      return false;
    }
    if (line == 0) return true;
    std::uint32_t pin = 0;
    if (!pin_mapping_parse(fields[0], pin)) {
      refusal = "line " + std::to_string(line + 1) + " has no pin number from 0 to 65535: \"" + fields[0] + "\"";
      return false;
    }
    if (pin == 0 || pin > channels) {
      refusal = "line " + std::to_string(line + 1) + " names pin " + std::to_string(pin) + " outside 1 to " +
                std::to_string(channels);
      return false;
    }
    if (named[pin - 1]) {
      refusal = "line " + std::to_string(line + 1) + " names pin " + std::to_string(pin) + " again";
      return false;
    }
    named[pin - 1] = true;
    mapping.push_back(static_cast<std::int32_t>(pin) - 1);
    return true;
  });
  if (!called) refusal = "it cannot be read";
  if (refusal.empty() && mapping.size() != channels)
    refusal = "it maps " + std::to_string(mapping.size()) + " channels instead of " + std::to_string(channels);
  if (!refusal.empty()) {
    LOG("Error: ", "Pin mapping file ", target.value.get(), " refused: ", refusal);
    return false;
  }
  install(std::move(mapping));
  return true;
}

// ------------------------------------------------------------------ the choice

PinMappingSelectIO::PinMappingSelectIO(const VTree& tree)
    : SelectIO(VTree()
                   .set("value", "default_mapping")
                   .set("store", "config")
                   .set("dropdown/value", "true")
                   .set("permissions", "protected")
                   .merge(tree)),
      active_(&default_mapping),
      default_mapping(pin_mapping_option(this, "default_mapping", "Default Mapping", "clean",
                                         "Default pin mapping, orders the channels in the factory default order.")),
      ut_mapping(pin_mapping_option(
          this, "ut_mapping", "Universal Tester Mapping", "lab-test",
          "Mapping for Universal Tester, orders the channels in the order of the Universal Tester.")),
      csv_mapping(pin_mapping_option(this, "csv_mapping", "Custom User Mapping", "th-derived",
                                     "Custom user mapping, orders the channels in the order of the user uploaded "
                                     "CSV pin map file.")
                      .set("use_csv_mapping/value", "true")) {
  // An uploaded file must map every channel of the board's own table.
  csv_mapping.setChannelCount([this] { return static_cast<std::uint32_t>(default_mapping.mapping().size()); });
  value.get(EVENT_VALUE_CHANGED).connect([this] { chooseActive(); });
  csv_mapping.get(PinMappingIO::kMappingChanged).connect([this] { emit(kMappingChanged); });
  get(EVENT_NODE_INITIALIZED).connect([this] {
    chooseActive();
    if (Vertex* admin = getRoot()->findChild("admin")) {
      if (auto* manager = dynamic_cast<AdminManager*>(admin)) {
        mode_ = &manager->mode;
        mode_disconnect_ = mode_->value.get(EVENT_VALUE_CHANGED).connect([this] { onOperationMode(); });
        showModeOptions();
      }
    }
  });
}

PinMappingSelectIO::~PinMappingSelectIO() { mode_disconnect_(); }

void PinMappingSelectIO::init2() {
  SelectIO::init2();
  chooseActive();
}

void PinMappingSelectIO::chooseActive() {
  if (auto* chosen = dynamic_cast<PinMappingIO*>(getSelectedOption())) active_.store(chosen, std::memory_order_release);
  emit(kMappingChanged);
}

void PinMappingSelectIO::onOperationMode() {
  value.set("default_mapping");
  showModeOptions();
}

void PinMappingSelectIO::showModeOptions() {
  // The universal tester's order belongs to the factory.
  const bool hide = !mode_ || mode_->value.get() != "develop";
  ut_mapping.hidden.set(hide);
}

HTML& PinMappingSelectIO::renderPreviewHTML(HTML& element) const {
  SelectIO::renderPreviewHTML(element).addClass("bp5-inline");
  csv_mapping.renderFormGroupHTML(element, "Custom Map").addClass("bp5-inline");
  return element;
}
