#pragma once
// Comma-separated files read line by line: uploads of pin maps, calibration
// and dose tables, beam runs. The reader knows no quoting either: every line
// is trimmed of white space at both ends (so CRLF files read like LF files)
// and cut at every ",", empty fields kept; quotes are ordinary characters.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace csv {

// Called with the line number (from 0) and the line's fields, which it may
// modify or take over; false stops the reading.
using LineCallback = std::function<bool(std::int32_t line, std::vector<std::string>& fields)>;

// What one line may hold. Every file read here is a table a person could
// read: the widest, a beam run's sample row, has 130 fields in about 2 KB.
// The file is read a block at a time, so a longer line is refused when it
// reaches the bound, before the rest of it is read.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::size_t kMaxFields = 1024;

// Reads the file and calls back once per line. After the last line
// comes one more call with a single empty field, numbered with the count of
// lines before it (an empty file gives only that call, numbered 0): callers
// that stop at a row of one field rely on it. False when the file cannot be
// read (nothing is called) or a call returned false.
// A line longer than kMaxLineBytes or of more than kMaxFields fields ends the
// reading with false as well; the lines before it have been called back.
bool read_file(const std::string& path, const LineCallback& callback);
// The same; on false `error` tells why (the file "cannot be opened", "line 3
// is longer than 65536 bytes", ...), empty when a callback stopped it.
bool read_file(const std::string& path, const LineCallback& callback, std::string& error);

}  // namespace csv
