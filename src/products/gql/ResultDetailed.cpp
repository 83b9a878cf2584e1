/*
 * Keeps a table with one time column and one column per channel, to which samples are appended as
 * they arrive. Column names and labels are filled in on initialisation, and rendering passes the
 * paths of the row selection and delete button to the table. Samples come in through postMessage,
 * which defers to append; that grows all columns together and drops the oldest sample beyond
 * kLimit.
 */
#include "products/gql/ResultDetailed.h"

#include <string>
#include <vector>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/gql/gql_schema.h"
#include "products/gql/gql_windows.h"

namespace {

constexpr const char* kBeamDatabasePath = "/root/config/gql_database.db";

// The columns stay empty until the table has initialised.
VTree result_table_defaults(const VTree& tree) { return VTree().set("hidden", "true").merge(tree); }

// 120 for the time column, 80 for each channel.
std::string column_widths() {
  // With three channels this would give "[120, 80, 80, 80]". The entries follow the order of the
  // column names set in onInitialised, time first.
  std::string widths = "[120";
  for (std::size_t i = 0; i < ResultDetailed::kChannels; ++i) widths += ", 80";
  return widths + "]";
}

}  // namespace

ResultDetailed::ResultDetailed(const VTree& tree)
    : VectorIOTable(result_table_defaults(tree)),
      database(kBeamDatabasePath),
      channel_data(member::tree(this, "channel_data_").set("format", ".3f").set("units", "pC").set("readonly", "true")),
      timestamp(member::tree(this, "timestamp", "Timestamp").set("units", "s").set("readonly", "true")),
      selected_row_index(member::tree(this, "selected_row_index", "Row Index")
                             .set("last_sample_label/value", "SUM")
                             .set("value", "-1")),
      delete_sample_button(member::tree(this, "delete_sample_button", "Delete Sample", "Delete selected sample in dataset.")
                               .set("color", "red")
                               .set("confirm/value", "true")
                               .set("hidden", "true")
                               .set("icon", "trash")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialised(); });
}

ResultDetailed::~ResultDetailed() = default;

void ResultDetailed::onInitialised() {
  // Time goes first and the channels follow in index order, which the widths rely on. The list is
  // written only when it is unset or differs, so an equal stored list is left alone.
  std::vector<std::string> names{timestamp.getName()};
  for (const AnalogVectorIO& column : channel_data) names.emplace_back(column.getName());
  if (columns.value.isUnset() || columns.value.get() != names) columns.value.set(names);
  gql_schema::create_daily_counter(database);
  for (std::size_t n = 1; n <= kChannels; ++n) {
    const std::string label = "Channel " + std::to_string(n);
    // Labels count from 1 and the array from 0, so channel_data[0] becomes "Channel 1".
    AnalogVectorIO& column = channel_data[n - 1];
    if (column.label.isUnset() || column.label.get() != label) column.label.set(label);
  }
}

HTML& ResultDetailed::renderContentHTML(HTML& element) const {
  HTML& table = VectorIOTable::renderContentHTML(element);
  table.setAttribute("header-column-height", "50");
  table.setAttribute("selected-row-index", selected_row_index.getPath());
  table.setAttribute("delete-io-path", delete_sample_button.value.getPath());
  // After initialisation this is kChannels + 1, the same as the number of widths below.
  table.setAttribute("column-count", columns.value.get().size());
  table.setAttribute("column-widths", column_widths());
  return table;
}

HTML& ResultDetailed::renderDetailsHTML(HTML& element) const { return gql_windows::detailed_section(element, *this); }

void ResultDetailed::postMessage(const std::string& time, const std::array<double, kChannels>& values) {
  // Time and values are captured by copy, so the posted work does not depend on the caller's
  // arguments still existing.
  Node::post([this, time, values] { append(time, values); });
}

void ResultDetailed::append(const std::string& time, const std::array<double, kChannels>& values) {
  // Every column must grow by one here, since a row is read across them by index. The row count
  // follows only once the values are in place.
  timestamp.append(time);
  for (std::size_t i = 0; i < kChannels; ++i) channel_data[i].append(values[i]);
  const std::size_t count = timestamp.value.get().size();
  rows.value.set(count);
  if (count <= kLimit) return;
  // One sample came in, so removing one from the front of each column is enough: at kLimit + 1 the
  // count falls back to kLimit and the newest stays.
  timestamp.removeFirst();
  for (AnalogVectorIO& column : channel_data) column.removeFirst();
  rows.value.set(timestamp.value.get().size());
}

void ResultDetailed::clearRows() {
  // The count drops to zero before the columns are emptied, so it does not promise rows that are
  // already gone.
  rows.value.set(0);
  for (AnalogVectorIO& column : channel_data) column.clear();
  timestamp.clear();
}
