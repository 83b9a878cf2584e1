/*
 * Reads a CSV file on the parser's own context and hands it to callbacks row by row. readRows()
 * queues the job and returns; the row and done callbacks run later on that context, with split()
 * cutting each line into views.
 */
#include "core/CSVParser.h"

#include <boost/asio/post.hpp>
#include <exception>

#include "core/NodeFactory.h"
#include "std/filesystem.h"

namespace {

NodeFactory::Registration<CSVParser> csv_parser_registration("csv_parser");

VTree parser_defaults(const VTree& tree) { return VTree().set("hidden", "true").merge(tree); }

VTree context_tree(CSVParser* owner) {
  return VTree(owner)
      .set("name", "context")
      .set("label", "Context")
      .set("detail", "The context thread used to parse input CSV files.");
}

}  // namespace

CSVParser::CSVParser(const VTree& tree) : Component(parser_defaults(tree)), context(context_tree(this)) {}

CSVParser::~CSVParser() = default;

// Appends to fields without clearing it, and the pieces point into line, so they last no longer
// than its text. "a,,b" gives "a", "" and "b", but "a,b," gives two fields and an empty line none,
// since nothing is left after the last comma.
void CSVParser::split(StringView line, std::vector<StringView>& fields) {
  std::size_t start = 0;
  for (std::size_t comma; (comma = line.find(',', start)) != StringView::npos; start = comma + 1) {
    fields.push_back(line.substr(start, comma - start));
  }
  if (start < line.size()) fields.push_back(line.substr(start));
}

void CSVParser::readRows(const std::string& path, RowFunction on_row, DoneFunction on_done) {
  boost::asio::post(context.ioContext(), [path, on_row = std::move(on_row), on_done = std::move(on_done)] {
    std::uint32_t row = 0;
    std::vector<StringView> fields;
    // The file reader keeps a callback's exception from its own loop; it is
    // carried out here so that it reaches the context's loop as the caller's.
    std::exception_ptr failure;
    filesystem::read_lines(path, [&](const std::string& line) {
      // After a failure the remaining lines are passed over.
      if (failure) return;
      try {
        fields.clear();
        split(line, fields);
        on_row(row, fields);
        // Rows count from 0 and move on once on_row() has returned.
        ++row;
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
    // Not reached when a row callback threw, as the rethrow above leaves first.
    on_done();
  });
}
