#include "products/gql/data-structure/GQLDetector.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/member.h"
#include "formats/CSVBuilder.h"
#include "formats/HTML.h"
#include "formats/csv.h"
#include "products/gql/gql_schema.h"
#include "std/device.h"
#include "std/device_file_name.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

constexpr const char* kDatabasePath = "/root/config/gql_database.db";
constexpr const char* kDefaultCsvPath = "/root/reports/detector_calibration.csv";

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

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The whole field as a double; false when any of it is left over.
bool whole_double(const std::string& field, double& value) {
  if (field.empty()) return false;
  char* end = nullptr;
  const double parsed = std::strtod(field.c_str(), &end);
  if (end == field.c_str() || *end != '\0') return false;
  value = parsed;
  return true;
}

void add_text(CSVBuilder& csv, const std::string& text) {
  csv.nextField();
  x2x::to_json(text, csv.text());
}

void add_row(CSVBuilder& csv, const std::string& name, double value) {
  add_text(csv, name);
  csv.nextField();
  x2x::to_json(value, csv.text());
  csv.endRow();
}

}  // namespace

GQLDetector::GQLDetector(const VTree& tree)
    : Component(tree),
      database(kDatabasePath),
      accepted_csv_path_(kDefaultCsvPath),
      detector_selection(member::tree(this, "detector_selection", "Detector")
                             .set("dropdown/value", "true")
                             .set("enable_when_selected/value", "true")),
      detector_string(member::tree(this, "detector_string").set("value", "").set("store", "config").set("hidden", "true")),
      calibrations(record(this, "calibration_", nullptr).set("value", "0").set("units", "MeV").set("format", ".4f")),
      calibration_array(member::tree(this, "calibration_array").set("hidden", "true")),
      id_number(member::tree(this, "id_number", "ID Number").set("readonly", "true")),
      nickname_add(member::tree(this, "nickname_add", "Nickname").set("value", "").set("permissions", "develop")),
      serial_number_add(
          member::tree(this, "serial_number_add", "Serial Number").set("value", "").set("permissions", "develop")),
      text_message(member::tree(this, "text_message", "").set("value", "").set("readonly", "true")),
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
      csv_path(member::tree(this, "csv_path").set("value", kDefaultCsvPath).set("store", "config").set("hidden", "true")),
      upload_csv(record(this, "upload_csv", "Upload Calibration File", "Upload Calibration File.")
                     .set("target/value", kDefaultCsvPath)
                     .set("accept/value", ".csv")),
      new_button(member::tree(this, "new_button", "Create Blank Detector", "Create new detector with blank data.")
                     .set("icon", "add")
                     .set("color", "green")
                     .set("confirm/value", "true")
                     .set("permissions", "develop")),
      edit_button(member::tree(this, "edit_button", "Edit", "Edit selected beam data.")
                      .set("hold/value", "true")
                      .set("color", "gold")
                      .set("icon", "edit")),
      update_button(record(this, "update_button", "Update Parameters", "Update selected detector's parameters.")
                        .set("icon", "saved")
                        .set("color", "green")
                        .set("confirm/value", "true")),
      delete_button(member::tree(this, "delete_button", "Delete", "Delete selected detector.")
                        .set("icon", "trash")
                        .set("color", "red")
                        .set("confirm/value", "true")
                        .set("permissions", "develop")),
      overwrite_hash(record(this, "overwrite_hash", "Overwrite Hash",
                            "Overwrite Hash String of current detector if true.")
                         .set("value", "false")
                         .set("store", "config")) {
  // The slots exist before the select's start passes, which take them as
  // its options. Their label is set, empty, so that an empty slot reads as
  // "" rather than as its name.
  for (std::size_t k = 0; k < kSlots; ++k) {
    const std::string name = "ktsw_detector_" + std::to_string(k);
    slots_.push_back(std::make_shared<ButtonIO>(
        VTree(&detector_selection).set("name", name).set("label", "").set("hidden", "true")));
  }
  // Before anyone follows csv_path, so that followers read a value set back.
  keepCsvPathConfined();
  new_button.get(EVENT_IO_PRESSED).connect([this] { addDetector(nickname_add.value.get(), serial_number_add.value.get()); });
  edit_button.get(EVENT_IO_PRESSED).connect([this] { onEdit(); });
  update_button.get(EVENT_IO_PRESSED).connect([this] { onUpdate(); });
  delete_button.get(EVENT_IO_PRESSED).connect([this] { onDelete(); });
  nickname_add.value.get(EVENT_VALUE_CHANGED).connect([this] { text_message.value.set(""); });
  serial_number_add.value.get(EVENT_VALUE_CHANGED).connect([this] { text_message.value.set(""); });
  upload_csv.get(EVENT_NODE_INITIALIZED).connect([this] { followCsvPath(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialised(); });
}

GQLDetector::~GQLDetector() = default;

// --- start ------------------------------------------------------------------------------

void GQLDetector::onInitialised() {
  for (std::size_t i = 0; i < kChannels; ++i) calibrations[i].label.set(std::to_string(i + 1));
  refreshDetectorList();
  loadSelectedDetector();
  exportCalibrationCsv();
  csv_path.value.get(EVENT_VALUE_CHANGED).connect([this] { followCsvPath(); });
  // The upload's own handler has queued its digest already: the import,
  // queued behind it, reads the new one.
  upload_csv.get(EVENT_IO_PRESSED).connect([this] { post([this] { parseCsvFile(); }); });
}

std::string GQLDetector::calibrationFile(const std::string& device_path) {
  if (!ends_with(device_path, ".csv")) return {};
  const std::string host = device::confined(device_path, kReportsFolder, false);
  if (host.empty() || !ends_with(filesystem::filename(host), ".csv")) return {};
  // Directly in the folder, also where a link inside it leads elsewhere in it.
  const std::string folder = device::confined(kReportsFolder, "/", false);
  if (folder.empty() || filesystem::parent_path(host) != folder) return {};
  return host;
}

void GQLDetector::keepCsvPathConfined() {
  auto check = [this] {
    const std::string value = csv_path.value.get();
    std::string kept;
    {
      std::lock_guard<std::mutex> lock(csv_path_mutex_);
      if (!calibrationFile(value).empty()) {
        accepted_csv_path_ = value;
        return;
      }
      kept = accepted_csv_path_;
    }
    LOG("Error: ", csv_path.getPath(), " refused '", value, "': the calibration file must be a .csv file directly in ",
        kReportsFolder, "; kept '", kept, "'");
    csv_path.value.set(kept);
  };
  csv_path.value.get(EVENT_VALUE_CHANGED).connect(check);
  if (csv_path.value.timestamp() != 0) check();
}

void GQLDetector::followCsvPath() { upload_csv.target.value.set(csv_path.value.get()); }

// --- list and load ----------------------------------------------------------------------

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
    // A blank record's variant is NULL, which reads as 0, the low variant.
    const auto variant_cell = row.find("variant");
    const bool null_variant = variant_cell != row.end() && variant_cell->second.type == "NULL";
    const std::int32_t code = SqliteWrapper::cellInt(row, "variant", -1);
    if (code == 1) variant.value.set(variant_high.getName());
    if (code == 0 || null_variant) variant.value.set(variant_low.getName());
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

// --- add, edit, update, delete ----------------------------------------------------------

void GQLDetector::addDetector(const std::string& nick, const std::string& serial) {
  if (nick.empty() || serial.empty()) {
    text_message.value.set("Fail: Empty nickname or serial number.");
    return;
  }
  gql_schema::create_detector_tables(database);
  if (!database.query("SELECT * FROM gql_detector WHERE nickname = ? AND serial_number = ?;", {nick, serial}).empty()) {
    text_message.value.set("Fail: Existing nickname or serial number.");
    return;
  }
  if (!database.exec("INSERT INTO gql_detector (nickname, serial_number) VALUES (?, ?);", {nick, serial})) {
    text_message.value.set("SQL error");
    return;
  }
  text_message.value.set("Success!");
  refreshDetectorList();
}

void GQLDetector::setEditing(bool editing) {
  // Edit holds while the record is open; locking it again releases the hold,
  // so the next click on Edit is a press and not the release of the last one.
  if (!editing) edit_button.value.set(false);
  edit_button.readonly.set(editing);
  update_button.readonly.set(!editing);
  for (IOBase* io : std::initializer_list<IOBase*>{&nickname, &serial_number, &variant, &accessory, &filter_thickness,
                                                   &filter_sigma, &upload_csv, &overwrite_hash})
    io->readonly.set(!editing);
  for (AnalogIO& io : calibrations) io.readonly.set(!editing);
}

void GQLDetector::onEdit() { setEditing(true); }

void GQLDetector::onUpdate() {
  updateDetector();
  refreshDetectorList();
  setEditing(false);
}

bool GQLDetector::updateDetector() {
  std::string sql =
      "UPDATE gql_detector SET variant = ?, nickname = ?, serial_number = ?, filter_thickness = ?, filter_sigma = ?, "
      "accessories = ?";
  SqliteWrapper::Values values{variantValue(),
                               nickname.value.get(),
                               serial_number.value.get(),
                               filter_thickness.value.get(),
                               filter_sigma.value.get(),
                               accessory.value.get() ? 1 : 0};
  for (unsigned i = 0; i < kChannels; ++i) {
    sql += ", " + gql_schema::calibration_column(i) + " = ?";
    values.emplace_back(calibrations[i].value.get());
  }
  sql += " WHERE id = ?;";
  values.emplace_back(id_number.value.get());
  return database.exec(sql, values);
}

void GQLDetector::onDelete() {
  gql_schema::create_detector_tables(database);
  if (!database.exec("DELETE FROM gql_detector WHERE id = ?;", {id_number.value.get()})) {
    text_message.value.set("Fail: Delete Detector.");
    return;
  }
  text_message.value.set("Success: Delete Detector.");
  refreshDetectorList();
  emit(EVENT_DETECTOR_DELETED);
}

// --- calibration CSV --------------------------------------------------------------------

bool GQLDetector::checkHash(const std::string& serial) {
  const std::string hash = upload_csv.file_hash.value.get();
  const SqliteWrapper::Rows rows = database.query("SELECT * FROM detector_manager WHERE serial_number = ?;", {serial});
  if (rows.empty()) {
    database.exec("INSERT INTO detector_manager (serial_number, hash_string) VALUES (?, ?);", {serial, hash});
    return true;
  }
  if (overwrite_hash.value.get()) {
    database.exec("UPDATE detector_manager SET hash_string = ? WHERE serial_number = ?;", {hash, serial});
    return true;
  }
  return hash != SqliteWrapper::cellText(rows.back(), "hash_string");
}

void GQLDetector::parseCsvFile() {
  gql_schema::create_detector_tables(database);
  if (!checkHash(serial_number.value.get())) return;
  const std::string host = calibrationFile(csv_path.value.get());
  if (!host.empty())
    csv::read_file(host, [this](std::int32_t line, std::vector<std::string>& fields) { return readCsvRow(line, fields); });
  exportCalibrationCsv();
  updateDetector();
}

bool GQLDetector::readCsvRow(std::int32_t line, const std::vector<std::string>& fields) {
  if (fields.size() < 2) return false;
  if (line <= 0 || line > static_cast<std::int32_t>(kChannels) + 4) return true;
  const std::string& field = fields[1];
  double number = 0.0;
  if (line <= static_cast<std::int32_t>(kChannels)) {
    if (whole_double(field, number)) calibrations[static_cast<std::size_t>(line - 1)].value.set(number);
    return true;
  }
  switch (line - static_cast<std::int32_t>(kChannels)) {
    case 1:
      variant.value.set(field == "1" ? variant_high.getName() : variant_low.getName());
      break;
    case 2:
      accessory.value.set(field == "1");
      break;
    case 3:
      if (whole_double(field, number)) filter_thickness.value.set(number);
      break;
    case 4:
      if (whole_double(field, number)) filter_sigma.value.set(number);
      break;
  }
  return true;
}

void GQLDetector::exportCalibrationCsv() {
  const std::string label = detector_selection.getSelectedLabel();
  // The nickname is a user's text: only as a plain name in the reports folder.
  const std::string path = std::string(kReportsFolder) + "/" + device::plain_file_name(label.substr(0, label.find('#'))) + ".csv";
  csv_path.value.set(path);

  CSVBuilder csv;
  add_text(csv, "Name");
  add_text(csv, "Value");
  csv.endRow();
  for (unsigned i = 0; i < kChannels; ++i) add_row(csv, "Channel " + std::to_string(i), calibrations[i].value.get());
  add_row(csv, "Variant Type", variantValue());
  add_row(csv, "Accessory", accessory.value.get() ? 1 : 0);
  add_row(csv, "Filter Thickness", filter_thickness.value.get());
  add_row(csv, "Filter Sigma", filter_sigma.value.get());

  // A link in the folder that leads out of it is refused like the path; the
  // file is replaced whole, so a download never reads half of it.
  filesystem::create_dir(device::path(kReportsFolder));
  const std::string host = calibrationFile(path);
  if (host.empty() || !filesystem::write_file_atomic(host, csv.text(), false))
    LOG("Update calibration csv: Failed to create CSV file.");
}

int GQLDetector::variantValue() const { return variant.getSelectedName() == variant_high.getName() ? 1 : 0; }

// --- page -------------------------------------------------------------------------------

HTML& GQLDetector::renderContentHTML(HTML& element) const {
  HTML& details = element.addChild("details");
  details.setAttribute("open", true);
  HTML& summary = details.addChild("summary");
  summary.setAttribute("class", "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  summary.addIcon("info-sign");
  summary.addDiv("grow-1").addLabel("pointer-none", "Detector");
  for (const ButtonIO* button : {&edit_button, &update_button, &delete_button})
    button->renderInputHTML(summary).addClass("x-compact").setAttribute("iconic", "true");

  HTML& group = details.addDiv("bp5-form-group bp5-inline compact");
  group.addLabel("bp5-label", detector_selection.getLabel());
  HTML& content = group.addDiv("bp5-form-content").addRow("gaps align-center justify-between");
  accessory.renderIconHTML(content);
  detector_selection.renderInputHTML(content);

  HTML::NodeClasses records{{&nickname, "bp5-inline compact"},         {&serial_number, "bp5-inline compact"},
                            {&variant, "bp5-inline compact"},          {&accessory, "bp5-inline compact"},
                            {&filter_thickness, "bp5-inline compact"}, {&filter_sigma, "bp5-inline compact"},
                            {&upload_csv, "bp5-inline compact"}};
  if (isDevelopMode()) records.emplace_back(&overwrite_hash, "bp5-inline compact");
  details.addPreviews(records);

  HTML& column = details.addSection("", "Calibration Data").addColumn("gaps");
  column.addClass("scroll");
  column.setAttribute("style", "max-height: 17rem;");
  HTML& halves = column.addRow("gaps");
  halves.setAttribute("style", "gap: 1rem;");
  for (std::size_t half = 0; half < 2; ++half) {
    HTML& list = halves.addColumn("gaps width-half-fill");
    for (std::size_t i = half * kChannels / 2; i < (half + 1) * kChannels / 2; ++i)
      calibrations[i].renderPreviewHTML(list).addClass("bp5-inline bp5-fill");
  }

  HTML& add = details.addSection("", "Add New Detector", "plus");
  add.setAttribute("open", true);
  add.addPreviews(HTML::NodeClasses{{&nickname_add, "bp5-inline compact"}, {&serial_number_add, "bp5-inline compact"}});
  text_message.renderPreviewHTML(add).addClass("bp5-fill").setAttribute("style", "width: auto; align-self: center;");
  new_button.renderInputHTML(add.addRow("gaps justify-center")).addClass("bp5-intent-success compact");
  return element;
}
