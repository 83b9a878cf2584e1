/*
 * Mirrors values and tables of a remote server in a local node, over a WebSocket client that it
 * replaces when the server falls silent. Messages pass from the client's handler through
 * parseMessage() into fields_ or tables_, and fieldUpdated or tableUpdated then tells the
 * consumers. A timer on the context's loop compares lastActivity_ with the connection time-out and
 * reconnects. Handlers, timers and posted work share the Life object, whose mutex orders them
 * against the owner's thread and whose flag stops them once the node is destroyed. connect()
 * installs the handlers and arms the timer, so nothing is received before it.
 */
#include "web/WebsocketClientNode.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <stdexcept>

#include "core/Root.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/network.h"
#include "std/x2x.h"
#include "web/QVAWebsocketClient.h"

namespace net = boost::asio;

// Whether the node still lives, and the lock that orders its state between
// the owner's thread and the context's loop. Handlers and timers hold it, so
// those that run after the node is gone see `alive` false and do nothing.
struct WebsocketClientNode::Life {
  // Recursive because locked methods call each other: checkTimeout() calls reconnect(), which
  // calls connect(), which calls attachClient(), and each takes the lock.
  std::recursive_mutex mutex;
  bool alive = true;
};

namespace {

// The text of `{"event":"update:"}`: nothing shorter carries data.
constexpr std::size_t kShortestMirrorMessage = 19;

// Supplies the context for the constructor that is given none. It throws when no root exists,
// since a reference cannot stand for "none".
ContextNode& root_async_context() {
  Root* root = Root::Instance.load();
  if (!root) throw std::logic_error("a websocket client node without a context needs the root's \"async\"");
  return root->async;
}

// A null value leaves "value" unset, unlike an empty string, which is stored.
VTree mirror_protected(Vertex* owner, const char* name, const char* label, const char* detail, const char* value) {
  VTree tree = member::tree(owner, name, label, detail).set("permissions", "protected");
  if (value) tree.set("value", value);
  return tree;
}

VTree mirror_status(Vertex* owner, const char* name, const char* label, const char* detail, const char* value) {
  VTree tree = member::tree(owner, name, label, detail).set("readonly", "true");
  if (value) tree.set("value", value);
  return tree;
}

}  // namespace

WebsocketClientNode::WebsocketClientNode(const VTree& tree, ContextNode& context, const Subscriptions& subscriptions)
    : Node(tree),
      context_(context),
      life_(std::make_shared<Life>()),
      server_ip_address(mirror_protected(this, "server_ip_address", "Server IP Address", nullptr, "")
                            .set("store", "config")),
      connected(mirror_status(this, "connected", "Connected", nullptr, "false")
                    .set("color", "green")
                    .set("icon", "tick-circle")),
      auto_reconnect(mirror_protected(this, "auto_reconnect", "Auto Reconnect", nullptr, "true").set("store", "network")),
      connection_timeout(mirror_protected(this, "connection_timeout", "Connection Timeout",
                                          "After this timeout without any response from server, this connection "
                                          "will be considered to be dead",
                                          "5")
                             .set("units", "s")),
      receive_enabled(member::tree(this, "receive_enabled", "Receive Enabled", "Enable/Disable receive for debug purpose")
                          .set("value", "true")),
      server_port(mirror_protected(this, "server_port", "Port Number", "WebSockets server port number.", "80")
                      .set("store", "network")),
      update_delay(mirror_protected(this, "update_delay", "Update Delay", "Delay between updates (get) in milliseconds.",
                                    "200")
                       .set("units", "ms")
                       .set("store", "config")),
      roundtrip_period(mirror_status(this, "roundtrip_period", "Roundtrip Period",
                                     "Duration between 2 consecutive received-messages.", "0")
                           .set("units", "ms")),
      info_message(
          mirror_status(this, "info_message", "Info Message", "Any kind of error or information during session", "")),
      received_message_size(mirror_status(this, "received_message_size", "Received Message Size",
                                          "Size of last received message.", nullptr)
                                .set("units", "bytes")),
      pending_outgoing_messages(mirror_status(this, "pending_outgoing_messages", "Pending Outgoing Messages",
                                              "Number of pending outgoing messages.", "0")),
      reconnect_count(mirror_status(this, "reconnect_count", "Reconnect Count", nullptr, "0")) {
  // Time is read through this replaceable function everywhere in the node, so the silence check
  // can run on another clock. Only the timers themselves use real time.
  clock = [] { return std::chrono::steady_clock::now(); };
  lastReceived_ = lastActivity_ = clock();
  // This client has no handlers yet; connect() installs them through attachClient().
  client = std::make_shared<QVAWebsocketClient>(context_);
  client->addSubscriptions(subscriptions);
  get(EVENT_NODE_INITIALIZED).connect([this] { watchSettings(); });
}

WebsocketClientNode::WebsocketClientNode(const VTree& tree, const Subscriptions& subscriptions)
    : WebsocketClientNode(tree, root_async_context(), subscriptions) {}

WebsocketClientNode::~WebsocketClientNode() {
  // Waits for a handler that is running under the lock. The mutex outlives the node because each
  // handler and timer holds its own reference to Life.
  std::lock_guard<std::recursive_mutex> lock(life_->mutex);
  life_->alive = false;
  // The client's handlers stay installed: they may be running on the loop
  // right now, and they find the node gone.
  if (client) client->close();
}

// Runs the work on the loop's thread under the lock, or drops it if the node has been destroyed by
// then. The work may therefore use `this` freely.
void WebsocketClientNode::postToLoop(std::function<void()> work) {
  net::post(context_.ioContext(), [life = life_, work = std::move(work)] {
    std::lock_guard<std::recursive_mutex> lock(life->mutex);
    if (life->alive) work();
  });
}

void WebsocketClientNode::watchSettings() {
  // The changes fire on the writer's thread (a live-data "set", the
  // configuration); the client's connection belongs to the loop.
  const auto address_changed = [this] {
    // The address is read when the work runs, not when it is posted, so after two quick changes
    // both runs use the newest address and port.
    postToLoop([this] {
      connected.value.set(false);
      if (hasValidAddress()) {
        client->reconnect(server_ip_address.value.get(), portText());
      } else {
        info_message.value.set("Invalid IP");
      }
    });
  };
  server_ip_address.value.get(EVENT_VALUE_CHANGED).connect(address_changed);
  server_port.value.get(EVENT_VALUE_CHANGED).connect(address_changed);
  // The delay goes to whichever client is current when the work runs; attachClient() passes it to
  // a replacement.
  update_delay.value.get(EVENT_VALUE_CHANGED).connect(
      [this] { postToLoop([this] { client->setPollDelay(update_delay.value.get()); }); });
}

std::string WebsocketClientNode::portText() const { return std::to_string(server_port.value.get()); }

bool WebsocketClientNode::hasValidAddress() const { return network::is_valid_ip(server_ip_address.value.get()); }

void WebsocketClientNode::attachClient() {
  std::lock_guard<std::recursive_mutex> lock(life_->mutex);
  // Each handler knows the client it was installed in: what an older client
  // still delivers must not count for the current one.
  const QVAWebsocketClient* owner = client.get();
  QVAWebsocketClient::Handlers handlers;
  handlers.message = [this, life = life_](QVAWebsocketClient& sender, StringView text) {
    std::lock_guard<std::recursive_mutex> guard(life->mutex);
    if (!life->alive) return;
    if (&sender != client.get()) {
      info_message.value.set("Dead Socket Message");
      return;
    }
    const TimePoint now = clock();
    // Must be computed before lastReceived_ is overwritten below. lastReceived_ moves with
    // messages alone, whereas lastActivity_ is also renewed by connecting and reconnecting.
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastReceived_).count();
    // The value keeps 16 bits, so gaps from 65536 ms on start again at 0: 70000 ms shows as 4464.
    roundtrip_period.value.set(static_cast<unsigned short>(static_cast<std::uint64_t>(gap) & 0xFFFFu));
    lastActivity_ = now;
    lastReceived_ = now;
    parseMessage(text);
  };
  handlers.connected = [this, life = life_, owner] {
    std::lock_guard<std::recursive_mutex> guard(life->mutex);
    if (!life->alive || owner != client.get()) return;
    connected.value.set(true);
    // The time-out starts anew with the connection, so a slow handshake does not count as silence
    // of the server.
    lastActivity_ = clock();
  };
  handlers.closed = [this, life = life_, owner] {
    std::lock_guard<std::recursive_mutex> guard(life->mutex);
    if (!life->alive || owner != client.get()) return;
    connected.value.set(false);
  };
  handlers.status = [this, life = life_, owner](StringView text) {
    std::lock_guard<std::recursive_mutex> guard(life->mutex);
    if (!life->alive || owner != client.get()) return;
    info_message.value.set(text.str());
  };
  handlers.written = [this, life = life_, owner](std::size_t) {
    std::lock_guard<std::recursive_mutex> guard(life->mutex);
    if (!life->alive || owner != client.get()) return;
    const unsigned int pending = pending_outgoing_messages.value.get();
    // Stops at 0, because the unsigned counter would otherwise wrap to its maximum.
    if (pending > 0) pending_outgoing_messages.value.set(pending - 1);
  };
  client->setHandlers(std::move(handlers));
  client->setPollDelay(update_delay.value.get());
}

// Installs the handlers, checks the address, starts the client and arms the watch, in that order.
// An invalid address ends it before the watch is armed, so a first call with one starts no timer.
void WebsocketClientNode::connect() {
  std::lock_guard<std::recursive_mutex> lock(life_->mutex);
  attachClient();
  if (!hasValidAddress()) {
    info_message.value.set("Invalid IP");
    return;
  }
  client->connect(server_ip_address.value.get(), portText());
  // One watch for the node's life, however often the owner connects before
  // it starts.
  if (!watchStarted_ && !watchArmed_) {
    watchArmed_ = true;
    armWatch(std::chrono::milliseconds(5000));
  }
}

// The handler owns the timer and keeps it alive until it fires. Each timer fires once;
// checkTimeout() arms the next.
void WebsocketClientNode::armWatch(std::chrono::milliseconds delay) {
  auto timer = std::make_shared<net::steady_timer>(context_.ioContext(), delay);
  const bool first = !watchStarted_;
  timer->async_wait([this, life = life_, timer, first](const boost::system::error_code& ec) {
    if (ec) return;
    std::lock_guard<std::recursive_mutex> lock(life->mutex);
    if (!life->alive) return;
    // Silence is counted from the first check, not from the construction of the node. With the
    // default of 5 s and no answer at all, the first check comes 5 s after connect() and the
    // time-out about 5 s later.
    if (first) lastActivity_ = clock();
    checkTimeout();
  });
}

void WebsocketClientNode::checkTimeout() {
  std::lock_guard<std::recursive_mutex> lock(life_->mutex);
  // Set before armWatch() is called below, which would otherwise take the next timer for the first
  // and reset lastActivity_ again.
  watchStarted_ = true;
  // The cast cuts off fractions: 4.9 s of silence counts as 4 and passes a time-out of 5, while
  // 5.0 s reaches it.
  const auto silent = std::chrono::duration_cast<std::chrono::seconds>(clock() - lastActivity_).count();
  if (static_cast<long long>(connection_timeout.value.get()) <= silent) {
    info_message.value.set("Timeouted");
    connected.value.set(false);
    reconnect();
  }
  // Armed after every check, time-out or not, so the watch goes on with a replaced client.
  armWatch(std::chrono::milliseconds(1000));
}

// Replaces the client rather than reusing it, so that whatever the old one still delivers is
// recognised and ignored. The subscriptions are carried over, and connect() installs the handlers
// in the new client.
void WebsocketClientNode::reconnect() {
  std::lock_guard<std::recursive_mutex> lock(life_->mutex);
  if (auto_reconnect.value.get()) {
    // Copied before the client is replaced, as the lists belong to the old one.
    const QVAWebsocketClient::Subscriptions subscriptions = client->subscriptions();
    const QVAWebsocketClient::Subscriptions tables = client->tableSubscriptions();
    client->close();
    client = std::make_shared<QVAWebsocketClient>(context_);
    client->addSubscriptions(subscriptions);
    client->addTableSubscriptions(tables);
    connect();
    // Writes of the old client are no longer reported here, so their count would never come down.
    pending_outgoing_messages.value.set(0);
    reconnect_count.value.set(reconnect_count.value.get() + 1);
  }
  // Runs without auto-reconnect too: the time-out is then reported once per time-out period
  // instead of at every check, one second apart.
  lastActivity_ = clock();
}

// Without a connection the value is dropped, not queued, and the caller is not told.
void WebsocketClientNode::setRemoteValue(StringView path, StringView value) {
  std::lock_guard<std::recursive_mutex> lock(life_->mutex);
  if (!connected.value.get()) return;
  client->writeSetData(path, value, true);
  // The lock is still held, so a completion on another thread cannot lower the count before it is
  // raised here.
  pending_outgoing_messages.value.set(pending_outgoing_messages.value.get() + 1);
}

// --- parsing --------------------------------------------------------------------

void WebsocketClientNode::parseMessage(StringView text) {
  received_message_size.value.set(static_cast<unsigned int>(text.size()));
  // Comes after the size is recorded and after the caller has renewed lastActivity_, so switching
  // reception off does not make the connection time out.
  if (!receive_enabled.value.get()) return;
  if (text.size() <= kShortestMirrorMessage) return;
  StringView event;
  StringView data;
  // Both members are collected before either is used, so their order in the message does not
  // matter. The views point into the text and are valid during this call only.
  x2x::json_object_for_each(text, [&](StringView key, StringView value) {
    if (key == "event") event = x2x::unquote(value);
    if (key == "data") data = value;
  });
  // Two characters are an empty object or array, which carries nothing to store.
  if (data.size() <= 2) return;
  if (event == "update") {
    parseFields(data);
  } else if (event == "update_table") {
    parseTables(data);
  }
}

void WebsocketClientNode::parseFields(StringView data) {
  x2x::json_object_for_each(data, [this](StringView path, StringView samples) {
    auto found = fields_.find(path);
    if (found == fields_.end()) {
      // Once the limit is reached, new paths are ignored while known ones still receive their
      // updates.
      if (fields_.size() >= kMaxFields) return;
      // The key and path are copied as strings, because the view ends with the message.
      found = fields_.emplace(path.str(), FieldData{path.str(), {}, 0}).first;
    }
    parseField(found->second, samples);
  });
}

// Takes a list of samples, each a value followed by its time, and keeps the last. From
// [[1,100],[2,200]] the field gets the text 2 and the time 200, and fieldUpdated fires once. The
// value is stored as it stands in the JSON, without unquoting.
void WebsocketClientNode::parseField(FieldData& field, StringView value) {
  bool any = false;
  x2x::json_array_for_each(value, [&](StringView sample) {
    StringView sample_value;
    StringView sample_time;
    int index = 0;
    x2x::json_array_for_each(sample, [&](StringView item) {
      if (index == 0) sample_value = item;
      if (index == 1) sample_time = item;
      ++index;
    });
    // An empty sample changes nothing and does not count as an update.
    if (index == 0) return;
    std::uint64_t time = 0;
    x2x::from_json(sample_time, time);
    field.value.assign(sample_value.data(), sample_value.size());
    field.time = time;
    any = true;
  });
  if (any) fieldUpdated.emit(field);
}

// Each key maps to an object with "config", "rows" or both. They are handled in the order they
// arrive, so a new configuration applies to rows that follow it, not to rows before it in the same
// message.
void WebsocketClientNode::parseTables(StringView data) {
  x2x::json_object_for_each(data, [this](StringView key, StringView members) {
    auto found = tables_.find(key);
    if (found == tables_.end()) {
      if (tables_.size() >= kMaxTables) return;
      found = tables_.emplace(key.str(), TableData{}).first;
      found->second.path = key.str();
    }
    TableData& table = found->second;
    x2x::json_object_for_each(members, [&](StringView name, StringView value) {
      if (value.empty()) return;
      if (name == "config") parseTableConfig(table, value);
      if (name == "rows") parseTableRows(table, value);
    });
  });
}

// Members that are absent keep their earlier values, so a configuration may be partial.
void WebsocketClientNode::parseTableConfig(TableData& table, StringView config) {
  x2x::json_object_for_each(config, [&table](StringView name, StringView value) {
    if (name == "rowCount") x2x::from_json(value, table.rowCount);
    if (name == "columnCount") x2x::from_json(value, table.columnCount);
    if (name == "colTypes") {
      // The list of types is replaced as a whole; without clearing, a second configuration would
      // append its types to the old ones.
      table.colTypes.clear();
      x2x::json_array_for_each(value, [&table](StringView item) {
        int type = 0;
        x2x::from_json(item, type);
        table.colTypes.push_back(type);
      });
    }
  });
}

// Writes the rows into a ring of kTableSlots slots and records which slots changed, as inclusive
// ranges for readTableRows(). tableUpdated fires once for the whole batch.
void WebsocketClientNode::parseTableRows(TableData& table, StringView rows) {
  const std::uint64_t start = table.writeIndex;
  std::uint64_t next = start;
  std::vector<TableCell> cells;
  x2x::json_array_for_each(rows, [&](StringView element) {
    // `next` runs on past the end of the ring and the modulo brings it back. With 8 slots and a
    // start at 6, three rows go to slots 6, 7 and 0.
    RowSlot& slot = table.rows[next % kTableSlots];
    slot.cells.clear();
    cells.clear();
    readCellsRowJSON(element, table.colTypes, cells);
    if (!cells.empty()) {
      slot.row = cells.front().row;
      for (const TableCell& cell : cells) slot.cells.push_back(cell.value);
    }
    // An element that yields no cells still takes up a slot, with an empty cell list.
    ++next;
  });
  // An empty batch records no range and wakes no consumer.
  if (next == start) return;
  // changeCount keeps growing and only its remainder picks the place, so the count also tells a
  // reader how far it is behind.
  const auto record = [&table](std::uint64_t first, std::uint64_t last) {
    table.changes[table.changeCount % kTableSlots] =
        RowRange{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
    ++table.changeCount;
  };
  // A batch that passes the end of the ring needs two ranges, since a range cannot wrap. With 8
  // slots, rows in 6, 7 and 0 give 6 to 7 and 0 to 0; rows in 6 and 7 alone give one range.
  if (next - 1 < kTableSlots) {
    record(start, next - 1);
  } else {
    record(start, kTableSlots - 1);
    record(0, (next - 1) % kTableSlots);
  }
  table.writeIndex = static_cast<std::uint32_t>(next % kTableSlots);
  tableUpdated.emit(table);
}

// --- consumers ------------------------------------------------------------------

const WebsocketClientNode::FieldData* WebsocketClientNode::findField(StringView path) const {
  // The lookups take no lock themselves, so the caller has to make sure that no message is being
  // parsed meanwhile.
  const auto found = fields_.find(path);
  return found == fields_.end() ? nullptr : &found->second;
}

const WebsocketClientNode::TableData* WebsocketClientNode::findTable(StringView path) const {
  const auto found = tables_.find(path);
  return found == tables_.end() ? nullptr : &found->second;
}

// An unknown path gives an empty view, the same as a field with an empty value; findField() tells
// them apart. The view points into the field and is valid until its next sample.
StringView WebsocketClientNode::fieldValue(StringView path) const {
  const FieldData* field = findField(path);
  return field ? StringView(field->value) : StringView();
}

// Delivers one recorded range per call, so a batch that wrapped takes two calls. The cursor is
// part of the table, so several readers share it and each range goes to just one of them.
void WebsocketClientNode::readTableRows(StringView path, const std::function<void(const RowSlot&)>& callback) {
  const auto found = tables_.find(path);
  if (found == tables_.end()) return;
  TableData& table = found->second;
  if (table.changeCount == table.readerCursor) return;
  // A reader that fell too far behind goes on with the oldest range still kept. With 8 slots, 20
  // changes and the cursor at 5, it jumps to 12.
  if (table.changeCount - table.readerCursor > kTableSlots) table.readerCursor = table.changeCount - kTableSlots;
  const RowRange range = table.changes[table.readerCursor % kTableSlots];
  // Advanced before the callbacks, so a callback that reads the same table again gets the next
  // range and not this one.
  ++table.readerCursor;
  for (std::uint32_t slot = range.first; slot <= range.last && slot < kTableSlots; ++slot) callback(table.rows[slot]);
}

// --- pages ----------------------------------------------------------------------

HTML& WebsocketClientNode::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  connected.renderIconHTML(summary);
  return summary;
}

HTML& WebsocketClientNode::renderContentHTML(HTML& element) const {
  // The list fixes the order on the page. It holds base pointers because the members have
  // different value types.
  for (const IOBase* io : std::initializer_list<const IOBase*>{
           &server_ip_address, &update_delay, &connected, &auto_reconnect, &received_message_size, &receive_enabled,
           &roundtrip_period, &info_message, &reconnect_count, &pending_outgoing_messages})
    io->renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}
