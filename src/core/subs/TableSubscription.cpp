/*
 * Sends a table to one client, first all of its rows and then the ranges that change. The
 * constructor queues the rows in chunks; later changes come from the table's ring of ranges, read
 * at this subscription's own position. The configuration goes along whenever its change counter
 * differs from the one last sent. Each message is capped, and what is left over keeps hasUpdate()
 * true for the next "get".
 */
#include "core/subs/TableSubscription.h"

#include "core/table/Table.h"
#include "std/logging.h"
#include "std/x2x.h"

TableSubscription::TableSubscription(Table& table, const SubscriptionOptions& options)
    : VertexSubscription(table, options), table_(table) {
  // Registered before the rows are counted, so that a change made while the queue is being filled
  // is found in the ring afterwards.
  readPosition_ = table_.addRangeReader();
  const std::uint32_t chunk = chunkRows();
  const std::uint32_t rows = table_.rowCount();
  // A chunk of 0 would keep the loop below from ever advancing.
  if (chunk == 0) return;
  // With 250 rows and a chunk of 100 this queues 0-99, 100-199 and 200-249. The 64-bit counter
  // cannot wrap near the top of the 32-bit row numbers.
  for (std::uint64_t first = 0; first < rows; first += chunk)
    queue_.push_back(RowRange{static_cast<std::uint32_t>(first),
                              static_cast<std::uint32_t>(std::min<std::uint64_t>(first + chunk, rows) - 1)});
}

TableSubscription::~TableSubscription() { table_.removeRangeReader(); }

std::uint32_t TableSubscription::chunkRows() {
  const std::uint32_t chunk = table_.rowsPerNotification();
  // A table without rows (an unused timeslice table) has nothing to send.
  if (chunk == 0 && table_.rowCount() != 0 && !refusedLogged_) {
    refusedLogged_ = true;
    LOG("Error: ", "Table ", table_.getPath(), " has ", table_.columnCount(),
        " columns: its rows are not sent, only its configuration");
  }
  return chunk;
}

bool TableSubscription::rowsPending() const {
  return !queue_.empty() || readPosition_ != table_.rangesWritten();
}

bool TableSubscription::hasUpdate() {
  return rowsPending() || table_.config.change_count.value.get() != lastConfig_;
}

void TableSubscription::writeJSON(std::string& out) {
  x2x::to_json(table_.getAlias(), out);
  out.append(":{");
  // Read before the configuration is written: a change made meanwhile leaves the counter
  // different, and the configuration goes out again.
  const std::uint64_t marker = table_.config.change_count.value.get();
  const bool config = marker != lastConfig_;
  if (config) {
    out.append("\"config\":");
    table_.writeConfigJSON(out);
    lastConfig_ = marker;
  }
  if (rowsPending()) {
    if (chunkRows() == 0) {
      // Nothing can be sent: what is pending is dropped, so that the next
      // "get" does not find it again.
      queue_.clear();
      RowRange skipped;
      while (table_.takeChangedRange(readPosition_, skipped)) {
      }
      // Moves past ranges that the loop did not hand out, since rowsPending() compares the
      // position with the count written; the maximum keeps it from going back.
      readPosition_ = std::max(readPosition_, table_.rangesWritten());
    } else {
      if (config) out.push_back(',');
      writeRows(out);
    }
  }
  out.push_back('}');
}

void TableSubscription::writeRows(std::string& out) {
  out.append("\"rows\":[");
  // The cap is tested between ranges, not within one. With a chunk of 100 it is 400 rows: four
  // full chunks from the queue reach it, and a fifth waits.
  const std::uint64_t cap = 4 * std::uint64_t{chunkRows()};
  std::uint64_t count = 0;
  bool first = true;
  const auto write = [&](RowRange range) {
    if (!first) out.push_back(',');
    first = false;
    table_.writeRowJSON(out, range);
    // Both ends are included, so 0-99 counts 100 rows.
    count += std::uint64_t{range.last} - range.first + 1;
  };
  while (!queue_.empty() && count < cap) {
    const RowRange range = queue_.front();
    queue_.pop_front();
    if (!range.empty()) write(range);
  }
  // One range of the ring may follow a queue stage that reached the cap.
  RowRange range;
  while (table_.takeChangedRange(readPosition_, range)) {
    if (range.empty()) continue;
    write(range);
    if (count >= cap) break;
  }
  out.push_back(']');
}
