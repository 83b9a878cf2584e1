#include "formats/csv.h"

#include <cctype>
#include <string_view>

#include "std/filesystem.h"

namespace csv {

namespace {

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  return line;
}

std::vector<std::string> split(std::string_view line) {
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    fields.emplace_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

}  // namespace

bool read_file(const std::string& path, const LineCallback& callback) {
  std::string text;
  if (!filesystem::read_file(path, text)) return false;

  std::string_view rest(text);
  std::int32_t number = 0;
  // Lines end at each line feed; a last line without one still counts. The
  // final empty row stands for the read that found no further line.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::vector<std::string> fields = split(trimmed(rest.substr(0, end)));
    if (!callback(number++, fields)) return false;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::vector<std::string> last{std::string()};
  return callback(number, last);
}

}  // namespace csv
