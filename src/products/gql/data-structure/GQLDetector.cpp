#include "products/gql/data-structure/GQLDetector.h"

#include <cstdio>
#include <string>

#include "core/member.h"
#include "formats/CSVBuilder.h"
#include "products/gql/gql_schema.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

constexpr const char* kDatabasePath = "/root/config/gql_database.db";
constexpr const char* kReportsFolder = "/root/reports";

VTree record(Vertex* owner, const char* name, const char* label, const char* detail = nullptr) {
  return member::tree(owner, name, label, detail).set("readonly", "true").set("permissions", "develop");
}

// "nickname#serial": the part before the first "#" and the part after it;
// without a "#" the whole text is both.
std::pair<std::string, std::string> split_label(const std::string& label) {
  const std::size_t at = label.find('#');
  if (at == std::string::npos) return {label, label};
  return {label.substr(0, at), label.substr(at + 1)};
}

void add_number(CSVBuilder& csv, double value) {
  csv.nextField();
  x2x::to_json(value, csv.text());
}

void add_row(CSVBuilder& csv, const std::string& name, double value) {
  csv.nextField();
  x2x::to_json(name, csv.text());
  add_number(csv, value);
  csv.endRow();
}

}  // namespace

GQLDetector::GQLDetector(const VTree& tree)
    : Component(tree),
      database(kDatabasePath),
      detector_selection(member::tree(this, "detector_selection", "Detector")
                             .set("dropdown/value", "true")
                             .set("enable_when_selected/value", "true")),
      detector_string(member::tree(this, "detector_string").set("value", "").set("store", "config").set("hidden", "true")),
      calibrations(record(this, "calibration_", nullptr).set("value", "0").set("units", "MeV").set("format", ".4f")),
      calibration_array(member::tree(this, "calibration_array").set("hidden", "true")),
      id_number(member::tree(this, "id_number", "ID Number").set("readonly", "true")),
      nickname(record(this, "nickname", "Nickname").set("value", "")),
      serial_number(record(this, "serial_number", "Serial Number").set("value", "")),
      variant(record(this, "variant", "Variant").set("value", "variant_high")),
      variant_high(member::tree(&variant, "variant_high", "High")),
      variant_low(member::tree(&variant, "variant_low", "Low")),
      accessory(record(this, "accessory", "Accessories", "True if accessory enable.")
                    .set("value", "false")
                    .set("color", "gold")
                    .set("icon", "filter")
                    .set("store", "config")),
      filter_thickness(record(this, "filter_thickness", "Filter Thickness").set("value", "0").set("units", "plates")),
      filter_sigma(record(this, "filter_sigma", "Filter Sigma").set("value", "0").set("units", "plates")),
      csv_path(member::tree(this, "csv_path")
                   .set("value", "/root/reports/detector_calibration.csv")
                   .set("store", "config")
                   .set("hidden", "true")) {
  // The slots exist before the select's start passes, which take them as
  // its options.
  for (std::size_t k = 0; k < kSlots; ++k) {
    const std::string name = "ktsw_detector_" + std::to_string(k);
    slots_.push_back(std::make_shared<ButtonIO>(VTree(&detector_selection).set("name", name).set("hidden", "true")));
  }
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialised(); });
}

GQLDetector::~GQLDetector() = default;

void GQLDetector::onInitialised() {
  for (std::size_t i = 0; i < kChannels; ++i) calibrations[i].label.set(std::to_string(i + 1));
  refreshDetectorList();
  loadSelectedDetector();
  exportCalibrationCsv();
}

void GQLDetector::refreshDetectorList() {
  gql_schema::create_detector_tables(database);
  const SqliteWrapper::Rows rows =
      database.query("SELECT nickname, serial_number, id, variant, accessories FROM gql_detector ORDER BY serial_number;");
  std::size_t k = 0;
  for (; k < slots_.size() && k < rows.size(); ++k) {
    ButtonIO& slot = *slots_[k];
    const SqliteWrapper::Row& row = rows[k];
    slot.label.set(SqliteWrapper::cellText(row, "nickname") + "#" + SqliteWrapper::cellText(row, "serial_number"));
    slot.hidden.set(false);
    slot.icon.set(SqliteWrapper::cellInt(row, "variant") == 1 ? "trending-up" : "trending-down");
  }
  for (; k < slots_.size(); ++k) {
    slots_[k]->label.set("");
    slots_[k]->hidden.set(true);
  }
  const std::string remembered = detector_string.value.get();
  bool matched = false;
  for (const auto& slot : slots_) {
    if (slot->label.get() != remembered) continue;
    detector_selection.value.set(slot->getName());
    matched = true;
  }
  if (!matched) detector_selection.value.set(slots_.front()->getName());
}

void GQLDetector::loadSelectedDetector() {
  const std::string text = detector_selection.getSelectedLabel();
  const auto [nick, serial] = split_label(text);
  nickname.value.set("");
  serial_number.value.set("");
  id_number.value.set(0);
  const SqliteWrapper::Rows rows =
      database.query("SELECT * FROM gql_detector WHERE nickname = ? AND serial_number = ?;", {nick, serial});
  for (const SqliteWrapper::Row& row : rows) {
    id_number.value.set(SqliteWrapper::cellInt(row, "id"));
    nickname.value.set(SqliteWrapper::cellText(row, "nickname"));
    serial_number.value.set(SqliteWrapper::cellText(row, "serial_number"));
    const std::string code = SqliteWrapper::cellText(row, "variant");
    if (code == "1") variant.value.set(variant_high.getName());
    if (code == "0") variant.value.set(variant_low.getName());
    filter_thickness.value.set(SqliteWrapper::cellReal(row, "filter_thickness"));
    filter_sigma.value.set(SqliteWrapper::cellReal(row, "filter_sigma"));
    accessory.value.set(SqliteWrapper::cellText(row, "accessories") == "1");
    for (unsigned i = 0; i < kChannels; ++i)
      calibrations[i].value.set(SqliteWrapper::cellReal(row, gql_schema::calibration_column(i)));
    detector_string.value.set(text);
  }
  calibration_array.clear();
  for (const AnalogIO& io : calibrations) calibration_array.append(io.value.get());
}

void GQLDetector::exportCalibrationCsv() {
  const std::string label = detector_selection.getSelectedLabel();
  const std::string name = label.substr(0, label.find('#'));
  const std::string path = std::string(kReportsFolder) + "/" + name + ".csv";
  csv_path.value.set(path);

  CSVBuilder csv;
  csv.nextField();
  x2x::to_json(std::string("Name"), csv.text());
  csv.nextField();
  x2x::to_json(std::string("Value"), csv.text());
  csv.endRow();
  for (unsigned i = 0; i < kChannels; ++i) add_row(csv, "Channel " + std::to_string(i), calibrations[i].value.get());
  add_row(csv, "Variant Type", variantValue());
  add_row(csv, "Accessory", accessory.value.get() ? 1 : 0);
  add_row(csv, "Filter Thickness", filter_thickness.value.get());
  add_row(csv, "Filter Sigma", filter_sigma.value.get());

  // The name is the record's nickname, which users type: the file must stay
  // in the reports folder.
  const std::string host = device::confined(path, kReportsFolder);
  if (!host.empty()) filesystem::create_dir(device::path(kReportsFolder));
  if (host.empty() || !filesystem::write_file(host, csv.text(), false))
    LOG("Update calibration csv: Failed to create CSV file.");
}

int GQLDetector::variantValue() const { return variant.getSelectedName() == variant_high.getName() ? 1 : 0; }
