#pragma once
// A live-data session's subscription of one data table: the first "get"
// sends the table's configuration and then the whole table in chunks, the
// following ones the configuration when it changed and the row ranges that
// changed, read from the table's ring with a read position of its own. One
// "get" sends at most about four chunks (80000 cells) plus one range.
//
// A table whose column count gives no whole chunk (0 columns, or more than
// 20000) sends its configuration only; the subscription logs that once.
//
// Threads: used by its session's thread; the table is changed on other
// threads and its ring is shared with them under the table's own lock. The
// subscription must go before its table.

#include <cstdint>
#include <deque>
#include <string>

#include "core/subs/VertexSubscription.h"
#include "core/table/table_data_type.h"

class Table;

class TableSubscription : public VertexSubscription {
 public:
  TableSubscription(Table& table, const SubscriptionOptions& options);
  ~TableSubscription() override;

  bool hasUpdate() override;
  // The entry: the quoted alias (never the short id), ":{", the
  // configuration when it changed, the pending rows, "}".
  void writeJSON(std::string& out) override;
  // "rows":[...] with at most about four chunks of rows.
  void writeRows(std::string& out);

  Table& table() const { return table_; }

 private:
  // Rows of one chunk; 0 when the column count gives none.
  std::uint32_t chunkRows();
  bool rowsPending() const;

  Table& table_;
  std::uint64_t readPosition_ = 0;
  std::deque<RowRange> queue_;
  std::uint64_t lastConfig_ = 0;
  bool refusedLogged_ = false;
};
