#pragma once
// Comma-separated files read line by line: uploads of pin maps, calibration
// and dose tables, beam runs. The reader knows no quoting either: every line
// is trimmed of white space at both ends (so CRLF files read like LF files)
// and cut at every ",", empty fields kept; quotes are ordinary characters.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace csv {

// Called with the line number (from 0) and the line's fields, which it may
// modify or take over; false stops the reading.
using LineCallback = std::function<bool(std::int32_t line, std::vector<std::string>& fields)>;

// Reads the whole file and calls back once per line. After the last line
// comes one more call with a single empty field, numbered with the count of
// lines before it (an empty file gives only that call, numbered 0): callers
// that stop at a row of one field rely on it. False when the file cannot be
// read (nothing is called) or a call returned false.
bool read_file(const std::string& path, const LineCallback& callback);

}  // namespace csv
