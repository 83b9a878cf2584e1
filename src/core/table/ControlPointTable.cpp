/*
 * Loads a table of control points in two steps, an XML map that defines the columns and a CSV file
 * that fills the rows. The load states steer this: 0 is idle or pending, 1 failed and 2 loaded,
 * and a CSV load is turned away while the configuration state is set to anything but 2. XML
 * reading is posted and CSV reading is queued as a job, so button presses return before the work
 * is done. Volumetric slices take the same CSV route into the same table, from a path computed out
 * of the extraction folder, the directory name and the file name.
 */
#include "core/table/ControlPointTable.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <chrono>

#include "core/member.h"
#include "devices/Device.h"
#include "formats/HTML.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

constexpr const char* kControlFolder = "/root/config/control";

double elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  // Nanoseconds to milliseconds: 2,500,000 ns gives 2.5. The steady clock keeps the result right
  // when the system time is changed.
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() * 1e-6;
}

// The name of the first Device among the children of the tree's top; empty
// when there is none.
std::string main_device_name(const Vertex& vertex) {
  std::string name;
  vertex.getRoot()->forEachChild([&](const Vertex* child) {
    // The name doubles as the "found" mark, so that the later children are passed over.
    if (!name.empty()) return;
    if (const auto* device = dynamic_cast<const Device*>(child)) name = device->getName();
  });
  return name;
}

// Tells whether there is a file to load. An unset path, or one for which confined() gives an empty
// result, counts as missing, so callers give up quietly instead of reporting an error.
bool control_file_exists(const StringIO& path) {
  if (path.value.isUnset()) return false;
  const std::string host = device::confined(path.value.get(), "/");
  return !host.empty() && filesystem::exists(host);
}

}  // namespace

// Gathers the draw_x names while the columns are read. A column may name one that comes later in
// the map, so the names are turned into indices only when all columns are known.
struct ControlPointTable::MapContext {
  std::vector<std::string> draw_x;
};

ControlPointTable::ControlPointTable(const VTree& tree)
    : Component(VTree()
                    .set("label", "Control Points")
                    .set("icon", "th")
                    .set("detail", "A table for storing a series of control points used by the process controllers.")
                    .merge(tree)),
      table(member::tree(this, "table", "Control Points").set("config/row_capacity/value", "100000")),
      timeslice_table(member::tree(this, "timeslice_table", "Timeslice")
                          .set("config/row_capacity/value", "5000")
                          .set("store_file_path/value", "/root/timeslice_table.csv")
                          .set("store_enabled/value", "true")),
      timeslice(member::tree(this, "timeslice", "Timeslice", "Timeslice to update timeslice_table")
                    .set("value", "5")
                    .set("units", "ms")
                    .set("permissions", "protected")
                    .set("store", "config")),
      configuration_load_state(member::tree(this, "configuration_load_state", "Configuration Load State",
                                            "State of configuration file loading.")
                                   .set("value", "0")
                                   .set("icon", "code")),
      configuration_upload(member::tree(this, "configuration_upload", "Configuration", "Upload configuration file.")
                               .set("target/value", "/root/config/control/control_point_config.xml")
                               .set("accept/value", ".xml")),
      points_load_state(member::tree(this, "points_load_state", "Control Points Load State",
                                     "State of control points table loading.")
                            .set("value", "0")
                            .set("icon", "th")),
      points_upload(member::tree(this, "points_upload", "Control Points", "Upload control points table file.")
                        .set("target/value", "/root/config/control/control_points.csv")
                        .set("accept/value", ".csv")),
      ordered_column_names(member::tree(this, "ordered_column_names", "Ordered Column Names",
                                        "Columns that understand by code (PRU) in order")
                               .set("value", "spot_no,layer_id")
                               .set("readonly", "true")
                               .set("hidden", "true")),
      volumetric_slices_upload(member::tree(this, "volumetric_slices_upload", "Volumetric Slices",
                                            "Upload volumetric slices archive file.")
                                   .set("accept/value", ".tar, .tar.gz, .gz, .zip")
                                   .set("target/value", "/root/config/archive/volumetric_slices.tar.gz")),
      volumetric_directory_name(member::tree(this, "volumetric_directory_name", "Volumetric Directory",
                                             "Name of directoy contain all volumetric slices")
                                    .set("permissions", "protected")
                                    .set("store", "config")),
      volumetric_directory_path(member::tree(this, "volumetric_directory_path", "Volumetric Path",
                                             "Calculated path of volumetric_directory_name")
                                    .set("readonly", "true")),
      volumetric_slice_file_name(member::tree(this, "volumetric_slice_file_name", "Volumetric Slice File",
                                              "File name in the volumetric_slices_directory")
                                     .set("value", "layer-0/LKU_map.csv")),
      volumetric_slice_pending_file_name(member::tree(this, "volumetric_slice_pending_file_name",
                                                      "Pending Slice File",
                                                      "Pending File name in the volumetric_slices_directory")),
      volumetric_slice_file_path(member::tree(this, "volumetric_slice_file_path", "Volumetric Slice Path",
                                              "Calculated file path of volumetric_slice_file_name")
                                     .set("readonly", "true")),
      volumetric_slice_load(member::tree(this, "volumetric_slice_load", "Volumetric Slice Load",
                                         "Load a file specify by volumetric_slice_file_path")
                                .set("icon", "changes")),
      load_duration(member::tree(this, "load_duration", "Load Duration", "Duration took to load points data")
                        .set("units", "ms")
                        .set("readonly", "true")) {
  configuration_load_state.get(EVENT_VALUE_CHANGED).connect([this] { colourState(configuration_load_state); });
  points_load_state.get(EVENT_VALUE_CHANGED).connect([this] { colourState(points_load_state); });
  // A reloaded table no longer stands for the file loaded last, so its state returns to 0 before
  // listeners hear of the reload.
  table.get(Table::kReloaded).connect([this] {
    points_load_state.value.set(0);
    emit(kReloaded);
  });
  configuration_upload.get(EVENT_IO_PRESSED).connect([this] { loadFileXML(); });
  points_upload.get(EVENT_IO_PRESSED).connect([this] { loadPoints(); });
  volumetric_slice_load.get(EVENT_IO_PRESSED).connect([this] { loadVolumetricSlice(); });
  // The removal is posted instead of run inside the button's own event.
  volumetric_slices_upload.delete_button.get(EVENT_IO_PRESSED).connect(
      [this] { Node::post([this] { removeVolumetricDirectory(); }); });
  get(EVENT_NODE_INITIALIZED).connect([this] {
    loadFileXML();
    loadPoints();
    volumetric_slice_file_name.get(EVENT_VALUE_CHANGED).connect([this] { updateVolumetricPaths(); });
    volumetric_directory_name.get(EVENT_VALUE_CHANGED).connect([this] { updateVolumetricPaths(); });
    // Called once by hand, because the handlers above are connected only now and do not see values
    // set earlier; the computed paths would otherwise wait for the next edit.
    updateVolumetricPaths();
    timeslice.get(EVENT_VALUE_CHANGED).connect([this] { updateTimesliceCommitTimeout(); });
    // The same holds for the timeout derived from the timeslice.
    updateTimesliceCommitTimeout();
  });
}

ControlPointTable::~ControlPointTable() = default;

void ControlPointTable::colourState(StateIO<int>& state) {
  const int value = state.value.get();
  // 0 shows gray, 2 green, and any other value, such as the 1 of a failed load, red.
  const char* colour = value == 0 ? "gray" : value == 2 ? "green" : "red";
  // Set only when it differs, so that an unchanged colour causes no needless update.
  if (!state.color.equals(colour)) state.color.set(colour);
}

void ControlPointTable::init1() {
  Component::init1();
  // The default targets of both uploads lie in this folder, so it is created before a file can
  // arrive.
  const std::string folder = device::path(kControlFolder);
  if (!filesystem::exists(folder)) filesystem::create_dir(folder);
}

void ControlPointTable::attachSharedHeader(TableSharedHeader* header) { table.attachSharedHeader(header); }

bool ControlPointTable::hasRows() const { return table.rowCount() != 0; }

// Capturing needs both the points to run through and a timeslice table that has been created to
// take the samples.
bool ControlPointTable::canCaptureTimeslice() const {
  return hasRows() && timeslice_table.created.value.get();
}

// Asks for the XML map to be read again. The state drops to 0 at once, ahead of the posted read,
// so that no CSV load starts against columns about to be replaced. Without a file the state is
// left alone.
void ControlPointTable::loadFileXML() {
  if (!control_file_exists(configuration_upload.target)) return;
  configuration_load_state.value.set(0);
  Node::post([this] { readXMLMap(); });
}

void ControlPointTable::loadPoints() { loadFileCSV(points_upload.target); }

void ControlPointTable::loadVolumetricSlice() { loadFileCSV(volumetric_slice_file_path); }

// Queues a CSV load into the main table. The path is captured by reference, so it must be a member
// that outlives the job, as it is for both callers; a temporary would be gone when the job runs.
void ControlPointTable::loadFileCSV(const StringIO& path) {
  // An unset state passes, while a pending (0) or failed (1) configuration stops the load, since
  // the columns to fill are not known to be right.
  if (!configuration_load_state.value.isUnset() && configuration_load_state.value.get() != 2) return;
  if (!control_file_exists(path)) return;
  // The job reads the path field when it runs, as the caller's IO then holds it.
  Node::queueJob([this, &path] { runCSVLoad(path.value.get(), table); });
}

// Reloads both tables and puts the highlight back on row 0, as an earlier position may mean
// nothing in the new content.
void ControlPointTable::reloadTables() {
  table.reload();
  timeslice_table.reload();
  table.config.highlight_enabled.value.set(true);
  table.config.highlight_row_begin.value.set(0u);
  table.config.highlight_row_end.value.set(0u);
}

void ControlPointTable::updateVolumetricPaths() {
  // With an extraction path of /x, a directory d and the file layer-0/LKU_map.csv, the results are
  // /x/d and /x/d/layer-0/LKU_map.csv.
  const std::string directory =
      volumetric_slices_upload.target_extraction_path.value.get() + "/" + volumetric_directory_name.value.get();
  volumetric_directory_path.value.set(directory);
  volumetric_slice_file_path.value.set(directory + "/" + volumetric_slice_file_name.value.get());
}

// Deletes the current slice directory after the upload's delete button is pressed. It does nothing
// when the path is unset or the extraction folder is unknown, and it refuses a directory outside
// that folder. The path is built from an editable name, hence the check on the resolved path and
// not on the text.
void ControlPointTable::removeVolumetricDirectory() {
  if (volumetric_directory_path.value.isUnset()) return;
  const std::string extraction = volumetric_slices_upload.extractionDir();
  if (extraction.empty()) return;
  const std::string directory = device::confined(volumetric_directory_path.value.get(), "/");
  // Strictly inside: the extraction folder itself holds the uploaded archive
  // and every other slice.
  if (directory.empty() || !filesystem::is_subpath(extraction, directory)) {
    LOG("Error: ", "Volumetric directory lies outside ", extraction, ": ", volumetric_directory_path.value.get());
    return;
  }
  filesystem::clear_dir(directory);
  filesystem::remove(directory);
}

void ControlPointTable::updateTimesliceCommitTimeout() {
  const double seconds = timeslice.units.converterTo("s")(static_cast<double>(timeslice.value.get()));
  // Whole seconds plus a hundredth: a timeslice of 5 ms is 0.005 s, cut to 0, and gives 0.01 s,
  // while 2500 ms gives 2.01 s. The offset keeps the timeout above zero for timeslices under one
  // second.
  const double timeout = static_cast<double>(static_cast<long long>(seconds)) + 0.01;
  // Converted from seconds into whatever unit the timeout field uses.
  timeslice_table.store_commit_timeout.value.set(timeslice_table.store_commit_timeout.units.converterFrom("s")(timeout));
}

// ------------------------------------------------------------------- loaders

bool ControlPointTable::compareColumnOrder(const std::vector<std::string>& expected,
                                           const std::vector<std::string>& actual) {
  bool same = true;
  // Only the common length is compared, so extra names on either side go unnoticed and an empty
  // list matches everything. A caller that needs equal lengths must check them itself.
  const std::size_t count = std::min(expected.size(), actual.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (expected[i] == actual[i]) continue;
    LOG("Error: ", "Column index: ", i, " ca: ", expected[i], " cb: ", actual[i]);
    // The loop goes on after a mismatch, so that the log names every wrong column at once.
    same = false;
  }
  return same;
}

std::vector<std::string> ControlPointTable::splitCSVLine(const std::string& line) const {
  std::vector<std::string> fields;
  // Without token compression, "a,,b" stays three fields with an empty one in the middle, and
  // later columns keep their positions.
  boost::split(fields, line, boost::is_any_of(","), boost::token_compress_off);
  return fields;
}

// Appends one column to the configuration for each child of the list. The names, units, colours,
// types, formats, hidden flags and fields are parallel lists, so every one of them must get an
// entry for each column, even an empty one, or the indices would no longer agree.
template <typename Tree>
void ControlPointTable::readXMLColumns(MapContext& context, TableSharedPRU& into, const Tree& list) {
  TableConfig& config = into.config;
  for (const auto& [tag, column] : list) {
    // Taken from the names already present, not from a local counter, because a second list may
    // extend the same table. After 12 columns from the first list, the next one gets index 12.
    const int index = static_cast<int>(config.column_names.value.get().size());
    const std::string name = column.template get<std::string>("<xmlattr>.name", "");
    const std::string color = column.template get<std::string>("<xmlattr>.color", "");
    config.column_names.pushBack(name);
    config.column_units.pushBack(column.template get<std::string>("<xmlattr>.unit", ""));
    config.column_colors.pushBack(color);
    std::string draw_x;
    x2x::unescape(column.template get<std::string>("<xmlattr>.draw_x", ""), draw_x);
    bool hidden = false;
    x2x::from_json(column.template get<std::string>("<xmlattr>.hidden", ""), hidden);
    config.column_hiddens.append(hidden);
    const std::string io = column.template get<std::string>("<xmlattr>.io", "");
    FieldBase* field = nullptr;
    // A path that leads nowhere, or to something other than a field, gives null. It is stored all
    // the same to hold the column's place.
    if (!io.empty()) field = dynamic_cast<FieldBase*>(findPath(io + "/value"));
    config.columnFields.push_back(field);
    config.column_field_paths.pushBack(field ? field->getPath() : std::string());
    const std::string type = column.template get<std::string>("<xmlattr>.type", "");
    std::string format = column.template get<std::string>("<xmlattr>.format", "");
    // Float32 is the default for every type not named below. "analog" keeps it and only supplies
    // four decimals when the map gives no format.
    int cell_type = Float32;
    if (type == "integer") cell_type = Int32;
    if (type == "boolean") cell_type = Boolean;
    if (type == "analog" && format.empty()) format = ".4f";
    config.column_types.append(cell_type);
    config.column_format.pushBack(format);
    config.column_count.value.setAlways(config.column_count.value.get() + 1);
    // A hidden column is not plotted, even when it names an x column. The y index is known now,
    // but the x name waits in the context.
    if (!draw_x.empty() && !hidden) {
      context.draw_x.push_back(draw_x);
      config.column_channel_y.append(index);
      config.column_channel_colors.pushBack(color);
    }
  }
}

// Rebuilds the column layout of both tables from the uploaded map. Every failure, including those
// thrown by the parser, ends in state 1; state 2 is set only after the columns match the expected
// order and the main table is allocated.
void ControlPointTable::readXMLMap() {
  namespace pt = boost::property_tree;
  const auto start = std::chrono::steady_clock::now();
  try {
    // The upload's target is a setting: confined like every loaded path.
    const std::string host = configuration_upload.targetFile();
    if (host.empty()) throw std::runtime_error("the map file's path is refused");
    pt::ptree tree;
    pt::read_xml(host, tree);
    const std::string expected = main_device_name(*this);
    const std::string found = tree.get<std::string>("system.<xmlattr>.device", "");
    // Checked before anything is cleared, so that a map made for another device leaves the present
    // columns as they are.
    if (found != expected) {
      configuration_load_state.value.set(1);
      LOG("Error: ", "Map XML: invalid device, expect: ", expected, " xml:", found);
      return;
    }
    // Emptied first, because readXMLColumns() only appends; a second load would otherwise add its
    // columns to the old ones.
    table.config.clear();
    timeslice_table.config.clear();
    // The division drops the remainder: 5000 becomes 5, and so does 5999. A map without the
    // attribute keeps the present timeslice.
    if (auto microseconds = tree.get_optional<long long>("system.<xmlattr>.timeslice"))
      timeslice.value.set(static_cast<unsigned int>(*microseconds / 1000));
    MapContext context;
    // The main map is required, as get_child() throws when it is missing; the two sections after
    // it are optional.
    readXMLColumns(context, table, tree.get_child("system.map"));
    if (auto internal = tree.get_child_optional("system.map_internal")) readXMLColumns(context, table, *internal);
    if (auto slices = tree.get_child_optional("system.timeslicedatabase")) {
      readXMLColumns(context, timeslice_table, *slices);
      TableConfig& slice_config = timeslice_table.config;
      // Columns without a field to capture stay out of view.
      std::vector<bool> hidden = slice_config.column_hiddens.value.get();
      for (std::size_t i = 0; i < hidden.size() && i < slice_config.columnFields.size(); ++i)
        if (!slice_config.columnFields[i]) hidden[i] = true;
      slice_config.column_hiddens.value.set(hidden);
    }
    // Taken after both lists are in, so that a draw_x name can refer to a column of either one.
    const std::vector<std::string> names = table.config.column_names.value.get();
    for (const std::string& name : context.draw_x) {
      const auto at = std::find(names.begin(), names.end(), name);
      // The position in the name list is the column's index. A name that is not found adds no x
      // column.
      if (at != names.end()) table.config.column_channel_x.append(static_cast<int>(at - names.begin()));
    }
    const std::vector<std::string> ordered = ordered_column_names.value.get();
    // The comparison stops at the shorter list, so the sizes are checked as well. With spot_no and
    // layer_id expected, a map that adds a third column passes the first test and fails the
    // second, as 2 is not 3.
    if (!compareColumnOrder(ordered, names) || ordered.size() != names.size()) {
      configuration_load_state.value.set(1);
    } else {
      // Memory is allocated only for an accepted layout. The exception hands a failure to the
      // handler below, which sets state 1.
      if (!table.allocate()) throw std::runtime_error("Table allocate failed");
      if (timeslice_table.columnCount() > 0) timeslice_table.allocate();
      // Comes last, because state 2 opens the way for CSV loads, which need the allocated table.
      configuration_load_state.value.set(2);
    }
  } catch (const std::exception& error) {
    configuration_load_state.value.set(1);
    LOG("Error: ", "Read XML exception: ", error.what());
  }
  load_duration.value.set(elapsed_ms_since(start));
}

// Matches the first line of a CSV file with the table's columns and returns a flag for each file
// column, 1 to read it and 0 to skip it. For a table of spot_no and layer_id, the header
// "spot_no,extra,layer_id" gives 1, 0, 1. An empty result means that the order was refused.
std::vector<std::uint32_t> ControlPointTable::readCSVHeader(TableSharedPRU& into, const std::string& text) {
  // In a text without a line break, find() returns npos and substr() takes everything, so a lone
  // header still works.
  std::string header = text.substr(0, text.find('\n'));
  // Also removes the carriage return of files with Windows line ends, which would otherwise cling
  // to the last name and make it unknown.
  boost::algorithm::trim(header);
  const std::vector<std::string> names = into.config.column_names.value.get();
  std::vector<std::uint32_t> map;
  std::vector<std::string> used;
  for (const std::string& name : splitCSVLine(header)) {
    const bool known = std::find(names.begin(), names.end(), name) != names.end();
    map.push_back(known ? 1 : 0);
    if (known) used.push_back(name);
  }
  // Only the known names are compared, so unknown columns may stand anywhere between them, but the
  // known ones must keep their order.
  if (!compareColumnOrder(ordered_column_names.value.get(), used)) {
    LOG("Error: ", "Columns in CSV and Code not compatible");
    return {};
  }
  return map;
}

// Does the work of a queued CSV load: it resolves the path, reads the whole file, checks the
// header and fills the table. An unreadable file, a refused header and an exception all end in
// state 1.
void ControlPointTable::runCSVLoad(const std::string& path, TableSharedPRU& into) {
  const auto start = std::chrono::steady_clock::now();
  try {
    std::string text;
    const std::string host = device::confined(path, "/");
    // The empty path is tested first, so a refused one is not passed on to the file system.
    const bool read = !host.empty() && filesystem::read_file(host, text);
    const std::vector<std::uint32_t> map = read ? readCSVHeader(into, text) : std::vector<std::uint32_t>{};
    if (!read || map.empty()) {
      points_load_state.value.set(1);
      LOG("Error: ", "Read CSV Map file failed");
    } else {
      into.readCSVMapped(text, map);
      // Set before the event, so that listeners of kPointsLoaded already find the loaded state.
      points_load_state.value.set(2);
      emit(kPointsLoaded);
    }
  } catch (const std::exception& error) {
    points_load_state.value.set(1);
    LOG("Error: ", "Read CSV exception : ", error.what());
  }
  // Set after failures too, so the field shows the length of the last attempt, not of the last
  // success.
  load_duration.value.set(elapsed_ms_since(start));
}

// --------------------------------------------------------------------- pages

HTML& ControlPointTable::renderContentHTML(HTML& element) const {
  element.addPreviews(HTML::NodeList{&configuration_upload, &configuration_load_state, &points_upload,
                                     &points_load_state, &load_duration});
  HTML& slices = element.addSection("", "Volumetric Slices", "layers");
  slices.addPreviews(HTML::NodeList{&volumetric_slices_upload, &volumetric_directory_name,
                                    &volumetric_directory_path, &volumetric_slice_file_name,
                                    &volumetric_slice_file_path, &volumetric_slice_load});
  table.renderInfoHTML(element.addSection("", "Control Table Storage", "th"));
  timeslice_table.renderInfoHTML(element.addSection("", "Timeslice Table Storage", "th"));
  return element;
}

HTML& ControlPointTable::renderSummaryHTML(HTML& element, StringView label) const {
  // The base class creates the summary element; everything below is added to that element and not
  // to the one passed in.
  HTML& summary = Component::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  configuration_load_state.renderIconicHTML(summary);
  points_load_state.renderIconicHTML(summary);
  volumetric_slice_load.renderInlineHTML(summary);
  renderPageButtonHTML(*this, summary);
  return summary;
}
