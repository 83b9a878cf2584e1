#pragma once
// A mirror of another controller: a live-data client (web/QVAWebsocketClient.h)
// linked to that controller's web server, the link's settings and health as
// IOs, and the last received value of every subscribed field and the recent
// rows of every subscribed table. It writes no local IO itself: it announces
// each field and table update, and its owner maps remote paths to local IOs.
//
// The link is watched by silence: from 5 s after the first connection attempt
// on, once a second, a link that has said nothing for "connection_timeout"
// seconds is reported ("Timeouted") and, with "auto_reconnect", replaced by a
// new client. A change of address or port reconnects the current client.
//
// Created by code (not registered with the node factory). The owner calls
// `connect`; the node does not connect by itself.
//
// Threads: the client, the timers, the parsing, the maps and the two events
// live on the loop of the context given at construction; `fieldValue` and
// `readTableRows` are meant for that thread (subscribers of the events). The
// change watches of the address, the port and the update delay hand their
// work to that loop. Handlers and timers that run after the node is gone do
// nothing.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ContextNode.h"
#include "core/DigitalIO.h"
#include "core/Event.h"
#include "core/IO.h"
#include "core/Node.h"
#include "core/StringIO.h"
#include "core/table/table_data_type.h"
#include "std/InPlaceFunction.h"
#include "std/StringView.h"

class QVAWebsocketClient;

class WebsocketClientNode : public Node {
 public:
  using Subscriptions = std::vector<std::pair<std::string, bool>>;
  using TimePoint = std::chrono::steady_clock::time_point;

  // Row slots and changed ranges kept per table.
  static constexpr std::uint32_t kTableSlots = 2048;
  // The paths kept at most: a peer that sends ever new paths (each table
  // costs its ring of kTableSlots rows) fills no more than this; entries of
  // further paths are dropped.
  static constexpr std::size_t kMaxFields = 4096;
  static constexpr std::size_t kMaxTables = 32;

  struct FieldData {
    std::string path;
    // The raw JSON text of the last sample's value.
    std::string value;
    // The sample's time stamp as the server sent it; 0 before the first.
    std::uint64_t time = 0;
  };

  struct RowSlot {
    std::uint32_t row = 0;
    // One word per cell in column order, in its column's type.
    std::vector<std::uint32_t> cells;
  };

  struct TableData {
    std::string path;
    std::uint32_t rowCount = 0;
    std::uint32_t columnCount = 0;
    std::vector<int> colTypes;
    // The slot that takes the next row.
    std::uint32_t writeIndex = 0;
    std::vector<RowSlot> rows = std::vector<RowSlot>(kTableSlots);
    // A ring of changed (first slot, last slot) ranges and the running count
    // of ranges written into it.
    std::vector<RowRange> changes = std::vector<RowRange>(kTableSlots);
    std::uint64_t changeCount = 0;
    // The running count of ranges already handed out.
    std::uint64_t readerCursor = 0;
  };

  WebsocketClientNode(const VTree& tree, ContextNode& context, const Subscriptions& subscriptions);
  // On the root's context "async".
  WebsocketClientNode(const VTree& tree, const Subscriptions& subscriptions);
  ~WebsocketClientNode() override;

  // --- virtual operations -----------------------------------------------------
  virtual void connect();
  virtual void parseMessage(StringView text);
  virtual void parseFields(StringView data);
  virtual void parseField(FieldData& field, StringView value);
  virtual void parseTables(StringView data);
  virtual void parseTableConfig(TableData& table, StringView config);
  virtual void parseTableRows(TableData& table, StringView rows);
  virtual void checkTimeout();
  virtual void reconnect();
  virtual void attachClient();

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using Node::renderSummaryHTML;

  // A usable IPv4 address in "server_ip_address".
  bool hasValidAddress() const;
  // The value text last received for the path; empty when never received.
  StringView fieldValue(StringView path) const;
  // While connected: a queued "set" of the path to the JSON value, counted in
  // "pending_outgoing_messages". Otherwise nothing.
  void setRemoteValue(StringView path, StringView value);
  // Hands one unread range of changed rows of the path's table to the
  // callback, slot by slot; a reader more than 2048 ranges behind loses the
  // oldest.
  void readTableRows(StringView path, const std::function<void(const RowSlot&)>& callback);

  const FieldData* findField(StringView path) const;
  const TableData* findTable(StringView path) const;
  ContextNode& contextNode() const { return context_; }

  // The steady clock by default; tests put in their own.
  InPlaceFunction<TimePoint()> clock;

  // The current client; the owner sets its subscriptions through it.
  std::shared_ptr<QVAWebsocketClient> client;
  Event<const TableData&> tableUpdated;
  Event<const FieldData&> fieldUpdated;

 private:
  struct Life;

  void watchSettings();
  // Runs the work on the context's loop while the node lives.
  void postToLoop(std::function<void()> work);
  void armWatch(std::chrono::milliseconds delay);
  std::string portText() const;

  ContextNode& context_;
  std::unordered_map<std::string, FieldData, NameHash, std::equal_to<>> fields_;
  std::unordered_map<std::string, TableData, NameHash, std::equal_to<>> tables_;
  TimePoint lastReceived_;
  TimePoint lastActivity_;
  bool watchStarted_ = false;
  bool watchArmed_ = false;
  std::shared_ptr<Life> life_;

 public:
  StringIO server_ip_address;
  DigitalIO connected;
  DigitalIO auto_reconnect;
  IO<unsigned int> connection_timeout;
  DigitalIO receive_enabled;
  IO<unsigned short> server_port;
  IO<unsigned short> update_delay;
  IO<unsigned short> roundtrip_period;
  StringIO info_message;
  IO<unsigned int> received_message_size;
  IO<unsigned int> pending_outgoing_messages;
  IO<unsigned int> reconnect_count;
};
