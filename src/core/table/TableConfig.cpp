#include "core/table/TableConfig.h"

#include "core/member.h"
#include "core/table/table_data_type.h"
#include "std/x2x.h"

namespace {

VTree hidden_member(Vertex* owner, const char* name, const char* detail = nullptr) {
  return member::tree(owner, name, nullptr, detail).set("hidden", "true");
}

template <typename T>
void append_config_json(const char* key, const T& value, std::string& out) {
  out.append(key);
  x2x::to_json(value, out);
}

}  // namespace

TableConfig::TableConfig(const VTree& tree)
    : Node(tree),
      change_count(member::tree(this, "change_count", "Change Count",
                                "Number of times the table configuration has changed.")
                       .set("value", "0")
                       .set("readonly", "true")
                       .set("hidden", "true")),
      row_count(hidden_member(this, "row_count").set("value", "0").set("readonly", "true")),
      row_capacity(hidden_member(this, "row_capacity").set("value", "100").set("readonly", "true")),
      column_count(hidden_member(this, "column_count").set("value", "0").set("readonly", "true")),
      column_names(hidden_member(this, "column_names")),
      column_types(hidden_member(this, "column_types")),
      column_editables(hidden_member(this, "column_editables")),
      column_hiddens(hidden_member(this, "column_hiddens", "Specify what columns are active or hidden")),
      column_units(hidden_member(this, "column_units")),
      column_colors(hidden_member(this, "column_colors")),
      column_format(hidden_member(this, "column_format")),
      column_channel_x(hidden_member(this, "column_channel_x")),
      column_channel_y(hidden_member(this, "column_channel_y")),
      column_channel_colors(hidden_member(this, "column_channel_colors")),
      column_field_paths(hidden_member(this, "column_field_paths").set("readonly", "true")),
      focus_row(member::tree(this, "focus_row", nullptr, "Web GUI will scroll to this row if focus_row > 0")
                    .set("value", "0")),
      highlight_enabled(member::tree(this, "highlight_enabled").set("value", "false")),
      highlight_row_begin(hidden_member(this, "highlight_row_begin").set("value", "0")),
      highlight_row_end(hidden_member(this, "highlight_row_end", "Last row will be highlight_row_end - 1")
                            .set("value", "0")) {
  auto changed = [this] { emit(EVENT_VALUE_CHANGED); };
  // The capacity follows first, so that a reader woken by the change sees a
  // capacity that holds the count.
  row_count.get(EVENT_VALUE_CHANGED).connect([this, changed] {
    followRowCount();
    changed();
  });
  for (IOBase* io : std::initializer_list<IOBase*>{
           &row_capacity, &column_count, &column_names, &column_types, &column_editables, &column_hiddens,
           &column_units, &column_colors, &column_format, &column_channel_x, &column_channel_y,
           &column_channel_colors, &highlight_enabled, &highlight_row_begin, &highlight_row_end})
    io->get(EVENT_VALUE_CHANGED).connect(changed);
  get(EVENT_VALUE_CHANGED).connect([this] { change_count.add(1); });
}

TableConfig::~TableConfig() = default;

void TableConfig::followRowCount() {
  const unsigned int count = row_count.value.get();
  if (count >= row_capacity.value.get())
    row_capacity.value.set(count);
  else if (row_capacity.value.isUnset())
    row_capacity.value.set(row_capacity.value.get());
}

void TableConfig::writeJSON(std::string& out) const {
  out.append("{ \"rowCount\": ");
  x2x::append_decimal(row_count.value.get(), out);
  out.append(", \"columnCount\":");
  x2x::append_decimal(column_count.value.get(), out);
  out.append(", \"tableName\":");
  const Vertex* parent = getParent();
  const Node* table = parent ? parent->asNode() : nullptr;
  x2x::to_json(table ? table->name.get() : std::string(), out);
  append_config_json(", \"colNames\": ", column_names.value.get(), out);
  append_config_json(", \"colTypes\": ", column_types.value.get(), out);
  append_config_json(", \"colEditables\": ", column_editables.value.get(), out);
  append_config_json(", \"colHiddens\": ", column_hiddens.value.get(), out);
  append_config_json(", \"colUnits\": ", column_units.value.get(), out);
  append_config_json(", \"colColors\": ", column_colors.value.get(), out);
  append_config_json(", \"colFormat\": ", column_format.value.get(), out);
  append_config_json(", \"colChannelX\": ", column_channel_x.value.get(), out);
  append_config_json(", \"colChannelY\": ", column_channel_y.value.get(), out);
  append_config_json(", \"colChannelColors\": ", column_channel_colors.value.get(), out);
  append_config_json(", \"highlightEnabled\": ", highlight_enabled.value.get(), out);
  out.append(", \"highlightRowBegin\": ");
  x2x::append_decimal(highlight_row_begin.value.get(), out);
  out.append(", \"highlightRowEnd\": ");
  x2x::append_decimal(highlight_row_end.value.get(), out);
  out.append(", \"focusRow\": ");
  x2x::append_decimal(focus_row.value.get(), out);
  out.push_back('}');
}

void TableConfig::clear() {
  column_count.value.set(0u);
  column_names.clear();
  column_types.clear();
  column_editables.clear();
  column_hiddens.clear();
  column_units.clear();
  column_colors.clear();
  column_format.clear();
  column_channel_x.clear();
  column_channel_y.clear();
  column_channel_colors.clear();
  columnFields.clear();
  column_field_paths.clear();
}

void TableConfig::addColumn(const IOBase& io, int channelX) {
  column_names.pushBack(io.name.get());
  column_units.pushBack(io.units.get());
  column_format.pushBack(io.format.get());
  column_colors.pushBack(io.color.get());
  column_hiddens.append(io.hidden.get());
  column_types.append(Float32);
  if (channelX >= 0) {
    column_channel_x.append(channelX);
    column_channel_y.append(static_cast<int>(column_count.value.get()));
    column_channel_colors.pushBack(io.color.get());
  }
  column_count.value.setAlways(column_count.value.get() + 1);
}

void TableConfig::resetRows() {
  focus_row.value.set(0u);
  highlight_row_begin.value.set(0u);
  highlight_row_end.value.set(0u);
  row_count.value.set(0u);
}
