#pragma once
// Reads comma-separated text files on a thread of its own and hands each line
// to the caller as a row of fields, then reports the end of the file, so that
// parsing never blocks the thread that asks for it:
//
//   parser.readRows(path,
//       [](const std::uint32_t& row, const std::vector<StringView>& fields) { ... },
//       [] { ... all rows delivered ... });
//
// A line is split at every comma; no quoting is recognised. Empty fields
// between commas and before a leading comma are kept, and the text after the
// last comma is a field only when it is not empty: "a,,b" gives a, "", b;
// ",a" gives "", a; "a," gives a; an empty line gives no fields but still
// counts as a row. Rows are numbered from 0.
//
// Threads: both callbacks run on the "context" child's thread, never on the
// caller's; the field views point into the line being read and are valid only
// during the call. Reads run one after another in the order asked for. A file
// that cannot be opened gives no row, then the done call. An exception thrown
// by a callback (an empty callback among them) ends that read and reaches the
// context's loop, which logs it; the done call is then not made.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Component.h"
#include "core/ContextNode.h"
#include "std/StringView.h"

class CSVParser : public Component {
 public:
  using RowFunction = std::function<void(const std::uint32_t& row, const std::vector<StringView>& fields)>;
  using DoneFunction = std::function<void()>;

  explicit CSVParser(const VTree& tree);
  ~CSVParser() override;

  // Queues the read on the context and returns at once.
  void readRows(const std::string& path, RowFunction on_row, DoneFunction on_done);

  // The fields of one line, as views into it (the rule above).
  static void split(StringView line, std::vector<StringView>& fields);

  ContextNode context;
};
