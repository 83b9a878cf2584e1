// Table subscriptions of the live-data protocol: the first "get" sends the
// configuration and the table in capped portions, the following ones what
// changed, read from the table's ring.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/subs/JSONSubscriptionSession.h"
#include "core/subs/TableSubscription.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"
#include "support/VectorTable.h"

namespace {

using test::named;

class TableSubscriptionTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
    session.writer_lambda = [this](StringView text, bool) { sent.push_back(text.str()); };
  }

  std::vector<std::string> send(const std::string& message) {
    sent.clear();
    session.parseIncomingMessage(message);
    return sent;
  }
  std::vector<std::string> get() { return send(R"({"event":"get","data":{}})"); }
  // The "update_table" message of a get, or "" when there is none.
  std::string tableUpdate() {
    const auto replies = get();
    EXPECT_GE(replies.size(), 1u);
    return replies.size() > 1 ? replies[1] : std::string();
  }
  std::string config(const Table& table) {
    std::string out;
    table.writeConfigJSON(out);
    return out;
  }
  // The row numbers sent in a message, in order.
  static std::vector<std::uint32_t> rowsIn(const std::string& message) {
    std::vector<std::uint32_t> rows;
    const std::size_t start = message.find("\"rows\":[");
    if (start == std::string::npos) return rows;
    std::size_t at = start + 8;
    while ((at = message.find("[", at)) != std::string::npos) {
      if (message[at + 1] == '[' || !std::isdigit(static_cast<unsigned char>(message[at + 1]))) {
        ++at;
        continue;
      }
      rows.push_back(static_cast<std::uint32_t>(std::stoul(message.substr(at + 1))));
      at = message.find("]]", at) + 2;
    }
    return rows;
  }
  static std::vector<std::uint32_t> sequence(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> rows;
    for (std::uint32_t row = first; row <= last; ++row) rows.push_back(row);
    return rows;
  }

  test::TestRoot root;
  test::VectorTable table{named(&root, "t")};
  JSONSubscriptionSession session;
  std::vector<std::string> sent;
};

TEST_F(TableSubscriptionTest, FirstGetSendsConfigurationThenTheTable) {
  table.setColumns({Int32, Int32});
  table.setRow(0, {1, 2});
  table.setRow(1, {3, static_cast<std::uint32_t>(-4)});
  table.config.row_count.value.set(2u);
  send(R"({"event":"subscribe_table","data":{"/t":0}})");
  EXPECT_EQ(session.tableSubscriptionCount(), 1u);

  const auto replies = get();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], R"({"event": "update", "data":{}})");
  EXPECT_EQ(replies[1], R"({"event": "update_table", "data":{"/t":{"config":)" + config(table) +
                            R"(,"rows":[[0,[1,2]],[1,[3,-4]]]}}})");
  // Nothing changed: no "update_table".
  EXPECT_EQ(get().size(), 1u);

  // A changed range alone; a configuration change alone.
  table.setRow(1, {9, 9});
  table.notifyRowChanged(1);
  EXPECT_EQ(tableUpdate(), R"({"event": "update_table", "data":{"/t":{"rows":[[1,[9,9]]]}}})");
  table.config.focus_row.value.set(1u);  // not counted as a change
  EXPECT_EQ(get().size(), 1u);
  table.config.highlight_enabled.value.set(true);
  EXPECT_EQ(tableUpdate(), R"({"event": "update_table", "data":{"/t":{"config":)" + config(table) + "}}}");

  // The key is the alias, never the short id; "get_id" lists serial and path.
  table.alias.set("tbl");
  send(R"({"event":"config","data":{"use_short_id":true}})");
  send(R"({"event":"subscribe_table","data":{"/t":0}})");
  EXPECT_NE(tableUpdate().find(R"("data":{"tbl":{"config":)"), std::string::npos);
  const auto ids = send(R"({"event":"get_id","data":{}})");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], R"({"event": "update_id", "data":{")" + std::to_string(table.getSerial()) + R"(":"/t"}})");
}

TEST_F(TableSubscriptionTest, LargeTablesGoInCappedPortions) {
  table.setColumns(std::vector<int>(10, Int32));  // chunks of 2000 rows
  table.config.row_count.value.set(20000u);
  send(R"({"event":"subscribe_table","data":{"/t":0}})");
  table.notifyRowsChanged(100, 101);  // a change while the table is queued

  std::string message = tableUpdate();
  std::vector<std::uint32_t> expected = sequence(0, 7999);
  expected.push_back(100);
  expected.push_back(101);
  EXPECT_EQ(rowsIn(message), expected);
  EXPECT_NE(message.find("\"config\":"), std::string::npos);
  EXPECT_EQ(rowsIn(tableUpdate()), sequence(8000, 15999));
  message = tableUpdate();
  EXPECT_EQ(rowsIn(message), sequence(16000, 19999));
  EXPECT_EQ(message.find("\"config\":"), std::string::npos);
  EXPECT_EQ(get().size(), 1u);
}

TEST_F(TableSubscriptionTest, EmptyTablesAndLappedReaders) {
  table.setColumns({Int32});
  send(R"({"event":"subscribe_table","data":{"/t":0}})");
  EXPECT_EQ(tableUpdate(), R"({"event": "update_table", "data":{"/t":{"config":)" + config(table) + "}}}");

  // More ranges than the ring holds: only the newest ring length are sent.
  for (std::uint32_t row = 0; row < Table::kRingLength + 100; ++row) table.notifyRowChanged(row % 50);
  std::vector<std::uint32_t> rows;
  for (int i = 0; i < 10; ++i) {
    const std::string message = tableUpdate();
    if (message.empty()) break;
    for (std::uint32_t row : rowsIn(message)) rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), Table::kRingLength);
  EXPECT_EQ(rows.front(), 100u % 50);
  EXPECT_EQ(rows.back(), (Table::kRingLength + 99) % 50);

  // A table without columns sends its configuration only, logged once when
  // it has rows that cannot be sent; without rows there is nothing to say.
  test::VectorTable bare(named(&root, "bare"));
  bare.init();
  {
    test::CapturedOutput quiet;
    send(R"({"event":"subscribe_table","data":{"/bare":0}})");
    EXPECT_EQ(tableUpdate(), R"({"event": "update_table", "data":{"/bare":{"config":)" + config(bare) + "}}}");
    EXPECT_TRUE(quiet.messages().empty());
    session.clearSubscriptions();
  }
  bare.config.row_count.value.set(3u);
  test::CapturedOutput out;
  send(R"({"event":"subscribe_table","data":{"/bare":0}})");
  bare.notifyRowChanged(1);
  EXPECT_EQ(tableUpdate(), R"({"event": "update_table", "data":{"/bare":{"config":)" + config(bare) + "}}}");
  EXPECT_EQ(get().size(), 1u);
  const auto messages = out.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Error: ", 0), 0u);
  session.clearSubscriptions();  // before the table goes
}

TEST_F(TableSubscriptionTest, SubscriptionsShareTheRing) {
  table.setColumns({Int32});
  table.config.row_count.value.set(1u);
  send(R"({"event":"subscribe_table","data":{"/t":0,"/t":1,"/missing":0}})");
  EXPECT_EQ(session.tableSubscriptionCount(), 2u);
  EXPECT_EQ(table.rangeReaders(), 2);
  const std::string entry_text = R"("/t":{"config":)" + config(table) + R"(,"rows":[[0,[0]]]})";
  EXPECT_EQ(tableUpdate(), R"({"event": "update_table", "data":{)" + entry_text + "," + entry_text + "}}");

  // The second subscription reads the ring on its own.
  TableSubscription other(table, session.options);
  EXPECT_EQ(table.rangeReaders(), 3);
  table.notifyRowChanged(0);
  std::string entry;
  ASSERT_TRUE(other.hasUpdate());
  other.writeJSON(entry);
  // Its own first portion (the one row), then the change from the ring.
  EXPECT_NE(entry.find("\"rows\":[[0,[0]],[0,[0]]]"), std::string::npos) << entry;
  EXPECT_EQ(rowsIn(tableUpdate()), (std::vector<std::uint32_t>{0, 0}));

  // An empty object ends every table subscription, not the field ones.
  send(R"({"event":"subscribe","data":{"/t/clear_button/value":false}})");
  send(R"({"event":"subscribe_table","data":{}})");
  EXPECT_EQ(session.tableSubscriptionCount(), 0u);
  EXPECT_EQ(session.fieldSubscriptionCount(), 1u);
  EXPECT_EQ(table.rangeReaders(), 1);
  EXPECT_EQ(table.rangeRingLength(), Table::kRingLength);
}

TEST_F(TableSubscriptionTest, LastSubscriptionEmptiesTheRing) {
  table.setColumns({Int32});
  send(R"({"event":"subscribe_table","data":{"/t":0}})");
  table.notifyRowChanged(0);
  EXPECT_EQ(table.rangesWritten(), 1u);
  session.clearSubscriptions();
  EXPECT_EQ(table.rangeReaders(), 0);
  EXPECT_EQ(table.rangeRingLength(), 0u);
  EXPECT_EQ(table.rangesWritten(), 0u);
}

// A thread that changes rows while the session subscribes, polls and leaves.
TEST_F(TableSubscriptionTest, RowsChangeWhileSessionsComeAndGo) {
  table.setColumns({Int32, Int32});
  table.config.row_count.value.set(100u);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::uint32_t i = 0; i < 20000; ++i) table.notifyRowsChanged(i % 100, i % 100 + i % 3);
    done = true;
  });
  for (int round = 0; round < 100 && !done; ++round) {
    send(R"({"event":"subscribe_table","data":{"/t":0}})");
    for (int poll = 0; poll < 5; ++poll) get();
    send(R"({"event":"subscribe_table","data":{}})");
  }
  writer.join();
  EXPECT_EQ(table.rangeReaders(), 0);
}

}  // namespace
