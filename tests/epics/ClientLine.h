#pragma once
// The C client of the tests prints one line per result: a keyword, then
// "name=value" pairs split at blanks.

#include <map>
#include <sstream>
#include <string>

namespace test {

// The pairs of the first line of `out` that starts with `prefix` and a blank.
inline std::map<std::string, std::string> client_line(const std::string& out, const std::string& prefix) {
  std::istringstream lines(out);
  std::string text;
  std::map<std::string, std::string> fields;
  while (std::getline(lines, text)) {
    if (text.rfind(prefix + " ", 0) != 0) continue;
    std::istringstream words(text.substr(prefix.size() + 1));
    std::string word;
    while (words >> word) {
      const auto equals = word.find('=');
      if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    break;
  }
  return fields;
}

}  // namespace test
