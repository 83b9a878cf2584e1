#include "core/VectorIOTable.h"

#include <algorithm>
#include <cstdlib>

#include "core/VectorIO.h"
#include "formats/HTML.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/x2x.h"

namespace {

template <typename Parse>
bool whole_number(const std::string& text, Parse parse) {
  if (text.empty()) return false;
  char* end = nullptr;
  parse(text.c_str(), &end);
  return end == text.c_str() + text.size();
}


// One column of the table as texts, whatever its element type.
class CSVColumn {
 public:
  explicit CSVColumn(IOBase* io) : io_(io) {}

  // Whether the IO is a list of a type that the file can hold.
  bool known() const {
    return is<double>() || is<bool>() || is<std::string>() || is<int>() || is<unsigned short>();
  }

  // The elements as texts; false when the IO is no list of a known type.
  bool texts(std::vector<std::string>& out) const {
    return textsOf<double>(out) || textsOf<bool>(out) || textsOf<std::string>(out) || textsOf<int>(out) ||
           textsOf<unsigned short>(out);
  }
  // Whether the text reads as an element: a number must be whole, and a flag
  // must say "true" or "false" (or "1" or "0"), so that a field torn in the
  // middle is not taken for a value.
  bool accepts(const std::string& text) const {
    if (is<bool>()) return text == "true" || text == "false" || text == "1" || text == "0";
    if (is<double>()) return whole_number(text, [](const char* begin, char** end) { std::strtod(begin, end); });
    if (is<int>() || is<unsigned short>())
      return whole_number(text, [](const char* begin, char** end) { std::strtol(begin, end, 10); });
    return true;
  }
  void set(const std::vector<std::string>& texts) const {
    setOf<double>(texts) || setOf<bool>(texts) || setOf<std::string>(texts) || setOf<int>(texts) ||
        setOf<unsigned short>(texts);
  }

 private:
  template <typename T>
  bool is() const {
    return dynamic_cast<const VectorIO<T>*>(io_) != nullptr;
  }
  template <typename T>
  bool textsOf(std::vector<std::string>& out) const {
    const auto* list = dynamic_cast<const VectorIO<T>*>(io_);
    if (!list) return false;
    // The element type named: a list of flags hands out proxies.
    for (const auto& element : list->value.get()) {
      std::string text;
      x2x::to_string(static_cast<const T&>(element), text);
      out.push_back(std::move(text));
    }
    return true;
  }
  template <typename T>
  bool setOf(const std::vector<std::string>& texts) const {
    auto* list = dynamic_cast<VectorIO<T>*>(io_);
    if (!list) return false;
    std::vector<T> values(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      T value{};
      x2x::from_string(texts[i], value);
      values[i] = value;
    }
    list->value.setAlways(values);
    return true;
  }

  IOBase* io_;
};

void put_csv_field(std::string& out, const std::string& field) {
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Splits the text into rows of fields: quoted (quotes doubled inside, commas
// and line breaks allowed) or plain up to "," or the line end. A row cut
// short or with text after a closing quote is damaged: it is counted and
// reading goes on at the next line, since damage (a cut-off write, a torn
// sector) rarely reaches past the row it hit.
std::size_t split_csv_rows(const std::string& text, std::vector<std::vector<std::string>>& rows) {
  std::size_t damaged_rows = 0;
  std::vector<std::string> fields;
  std::string field;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const std::size_t row_start = i;
    fields.clear();
    bool damaged = false;
    for (;;) {
      field.clear();
      if (text[i] == '"') {
        ++i;
        bool closed = false;
        while (i < n) {
          if (text[i] == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            closed = true;
            break;
          }
          field += text[i++];
        }
        if (!closed) {
          damaged = true;
          break;
        }
      } else {
        while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') field += text[i++];
      }
      fields.push_back(field);
      if (i < n && text[i] == ',') {
        ++i;
        if (i < n) continue;
        fields.emplace_back();  // the text ends in an empty field
        break;
      }
      if (i < n && text[i] == '\r') ++i;
      if (i < n && text[i] != '\n') {
        damaged = true;
        break;
      }
      if (i < n) ++i;
      break;
    }
    if (!damaged && fields.size() == 1 && fields[0].empty()) continue;  // an empty line
    if (damaged) {
      ++damaged_rows;
      const std::size_t line_end = text.find('\n', row_start);
      i = line_end == std::string::npos ? n : line_end + 1;
      continue;
    }
    rows.push_back(fields);
  }
  return damaged_rows;
}

}  // namespace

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

bool VectorIOTable::readCSV(const std::string& path, std::size_t* dropped) {
  if (dropped) *dropped = 0;
  const std::string file = device::confined(path);
  std::string text;
  if (file.empty() || !filesystem::exists(file) || !filesystem::read_file(file, text)) return false;
  std::vector<CSVColumn> table_columns;
  for (IOBase* io : columnIOs())
    if (CSVColumn(io).known()) table_columns.emplace_back(io);
  std::vector<std::vector<std::string>> rows_read;
  std::size_t damaged = split_csv_rows(text, rows_read);
  std::vector<std::vector<std::string>> values(table_columns.size());
  for (const std::vector<std::string>& row : rows_read) {
    bool fits = row.size() == table_columns.size();
    for (std::size_t c = 0; fits && c < row.size(); ++c) fits = table_columns[c].accepts(row[c]);
    if (!fits) {
      ++damaged;
      continue;
    }
    for (std::size_t c = 0; c < row.size(); ++c) values[c].push_back(row[c]);
  }
  for (std::size_t c = 0; c < table_columns.size(); ++c) table_columns[c].set(values[c]);
  rows.value.set(table_columns.empty() ? 0 : values.front().size());
  if (dropped) *dropped = damaged;
  return true;
}

bool VectorIOTable::writeCSV(const std::string& path) {
  const std::string file = device::confined(path);
  if (file.empty()) return false;
  std::vector<std::vector<std::string>> texts;
  for (IOBase* io : columnIOs()) {
    texts.emplace_back();
    if (!CSVColumn(io).texts(texts.back())) texts.pop_back();
  }
  std::size_t count = texts.empty() ? 0 : texts.front().size();
  for (const std::vector<std::string>& column : texts) count = std::min(count, column.size());
  std::string out;
  for (std::size_t r = 0; r < count; ++r) {
    for (std::size_t c = 0; c < texts.size(); ++c) {
      if (c > 0) out += ',';
      put_csv_field(out, texts[c][r]);
    }
    out += '\n';
  }
  filesystem::create_dir(filesystem::parent_path(file));
  // Rewritten after every change of a list (the inbox), so not synced: the
  // rename still leaves the old or the new table, never a torn one.
  return filesystem::write_file_atomic(file, out, false);
}

std::vector<IOBase*> VectorIOTable::columnIOs() {
  std::vector<IOBase*> list = columns.resolved();
  // Before the table's start (the inbox reads its file in the second pass)
  // the paths are not resolved yet.
  if (list.size() != columns.value.get().size()) {
    columns.resolve();
    list = columns.resolved();
  }
  list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
  return list;
}
