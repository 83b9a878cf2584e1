#include "core/VectorIOTable.h"

#include "formats/HTML.h"
#include "std/filesystem.h"

VectorIOTable::VectorIOTable(const VTree& tree)
    : Node(tree),
      rows(VTree(this)
               .set("name", "rows")
               .set("value", "0")
               .set("readonly", "true")
               .set("detail", "The number of rows in this table.")),
      columns(VTree(this)
                  .set("name", "columns")
                  .set("readonly", "true")
                  .set("detail", "The columns of the table, represented by IO.")),
      empty_title(VTree(this)
                      .set("name", "empty_title")
                      .set("value", "No Data")
                      .set("detail", "The title displayed if there is no data")),
      empty_description(VTree(this)
                            .set("name", "empty_description")
                            .set("value", "Nothing to see here")
                            .set("detail", "The detailed description if there is no data")),
      cell_editable(VTree(this)
                        .set("name", "cell_editable")
                        .set("label", "Cell Editable")
                        .set("value", "false")
                        .set("detail", "Edit Table.")) {}

VectorIOTable::~VectorIOTable() = default;

HTML& VectorIOTable::renderContentHTML(HTML& element) const {
  HTML& table = element.addChild("x-vector-table");
  table.setAttribute("rows", std::to_string(rows.value.get()));
  table.setAttribute("rows-path", rows.getPath());
  table.setAttribute("cell-editable", cell_editable.value.get() ? "true" : "false");
  table.setAttribute("cell-editable-path", cell_editable.getPath());
  table.setAttribute("id", getAlias());
  table.setAttribute("name", getName());
  for (const IOBase* column : columns.resolved())
    if (column) column->renderDataSourceHTML(table, false);
  return table;
}

bool VectorIOTable::readCSV(const std::string& path) {
  std::string text;
  return filesystem::read_file(path, text);
}

bool VectorIOTable::writeCSV(const std::string&) { return false; }
