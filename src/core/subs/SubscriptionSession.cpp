/*
 * Holds what one client follows and routes its named events to the protocol's handlers. A message
 * is split into event and data, dispatch() runs the matching handler under the session's access,
 * and the handlers of the derived classes call back into the shared helpers here to subscribe,
 * configure or write fields. A subscribe request replaces the earlier set of its kind instead of
 * adding to it. The sample rings of buffered subscriptions count against a limit per session and
 * one for all sessions, through a total that accountRings() and the destructor keep in step.
 */
#include "core/subs/SubscriptionSession.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "core/FieldBase.h"
#include "core/IOBase.h"
#include "core/RootServices.h"
#include "core/SessionAccess.h"
#include "core/WriteGate.h"
#include "core/UserAuthorization.h"
#include "core/subs/FieldSubscription.h"
#include "core/subs/FieldSubscriptionBuffered.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "core/subs/MPackSubscriptionSession.h"
#include "core/subs/TableSubscription.h"
#include "core/table/Table.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

// The vertex at `path` below the root; null when the path names nothing.
// The caller keeps the hold while it uses the vertex, so that the tree does
// not go meanwhile.
Vertex* find_vertex(const RootServices::Hold& root, StringView path) {
  auto* top = root ? dynamic_cast<Vertex*>(root.get()) : nullptr;
  return top ? top->findPath(path) : nullptr;
}

// The same when it is a field.
FieldBase* find_field(const RootServices::Hold& root, StringView path) {
  return dynamic_cast<FieldBase*>(find_vertex(root, path));
}

// The login's token field: its subscriptions follow the session's own token.
bool is_login_token(const FieldBase& field) {
  // Walks up two levels, from the field to its IO and on to the login, then compares addresses, so
  // that the other IOs of the login do not match.
  auto* io = dynamic_cast<const IOBase*>(field.getParent());
  auto* login = io ? dynamic_cast<const UserAuthorization*>(io->getParent()) : nullptr;
  return login && io == &login->token;
}

// Stands in for the plain subscription of the login's token: stamp and text come from this
// session's access object instead of the field, so that each client sees its own token. The
// message has the same shape as that of a field, one pair of value and stamp inside a list.
class SessionTokenSubscription : public FieldSubscription {
 public:
  SessionTokenSubscription(const FieldBase& field, const SubscriptionOptions& options,
                           std::shared_ptr<SessionAccess> access)
      : FieldSubscription(field, options), access_(std::move(access)) {}

  bool hasUpdate() override {
    const std::uint64_t stamp = access_->tokenStamp();
    // A zero stamp means there is no token to send yet, and this test comes before always_update,
    // which therefore cannot force an empty one out.
    if (stamp == 0) return false;
    return lastSent_ == 0 || options().always_update || stamp != lastSent_;
  }
  void writeJSON(std::string& out) override {
    VertexSubscription::writeJSON(out);
    // The stamp is read before the token. If the token changes between the two reads, the new text
    // goes out with the old stamp, and the next hasUpdate() finds a difference and sends it again;
    // the other order could lose the change.
    const std::uint64_t stamp = access_->tokenStamp();
    out.append("[[");
    x2x::to_json(access_->token(), out);
    out.push_back(',');
    x2x::append_decimal(stamp, out);
    out.append("]]");
    lastSent_ = stamp;
  }

 private:
  std::shared_ptr<SessionAccess> access_;
};

// The ring memory of all sessions.
std::atomic<std::size_t> all_ring_bytes{0};

// The bytes of one ring sample of a buffered subscription; 0 for a plain one
// (a field without a history).
std::size_t sample_bytes(const FieldSubscription& subscription) {
// The field's type is not known here, so each supported type is tried in turn, and the first cast
// that succeeds gives the size of its sample.
#define QVA_SAMPLE_BYTES(T)                                                        \
  if (dynamic_cast<const FieldSubscriptionBuffered<T>*>(&subscription) != nullptr) \
    return sizeof(typename FieldHistory<T>::Sample);
  QVA_FIELD_TYPES(QVA_SAMPLE_BYTES)
#undef QVA_SAMPLE_BYTES
  return 0;
}

std::size_t ring_bytes(const FieldSubscription& subscription) {
  return sample_bytes(subscription) * SubscriptionSession::kBufferedLength;
}

bool json_flag(StringView text) {
  bool flag = false;
  x2x::from_json(text, flag);
  return flag;
}

}  // namespace

std::unique_ptr<SubscriptionSession> SubscriptionSession::create(StringView protocol) {
  // Only the exact text "mpack" selects MessagePack; every other protocol name, an empty one
  // included, gets JSON.
  if (protocol == "mpack") return std::make_unique<MPackSubscriptionSession>();
  return std::make_unique<JSONSubscriptionSession>();
}

SubscriptionSession::SubscriptionSession() : access_(std::make_shared<SessionAccess>()) {
  const auto add = [this](const char* name, void (SubscriptionSession::*handler)(StringView)) {
    // The handler is a pointer to a virtual method, resolved when the event arrives. Connecting it
    // in the base constructor therefore still reaches the override of the derived class.
    handlers_[name].connect([this, handler](StringView data) { (this->*handler)(data); });
  };
  add("config", &SubscriptionSession::handleSessionConfig);
  add("subscribe", &SubscriptionSession::handleSubscribe);
  add("subscribe_table", &SubscriptionSession::handleSubscribeTable);
  add("get", &SubscriptionSession::handleGet);
  add("get_id", &SubscriptionSession::handleGetIdentifier);
  add("set", &SubscriptionSession::handleSet);
}

SubscriptionSession::~SubscriptionSession() {
  // Gives back exactly what accountRings() last added for this session; without it the total would
  // stay too high and other sessions would be refused.
  all_ring_bytes.fetch_sub(ringBytes_);
}

std::size_t SubscriptionSession::allRingBytes() { return all_ring_bytes.load(); }

void SubscriptionSession::dispatch(StringView event, StringView data) {
  if (event.empty()) return;
  SessionAccess::Scope scope(access_);
  const auto found = handlers_.find(event);
  // An unknown event name is dropped without an answer.
  if (found != handlers_.end()) found->second.emit(data);
}

// Makes the followed fields match the request. A field already followed in the wanted kind keeps
// its subscription, and with it the record of what was sent; others are created, and whatever the
// request does not name is removed at the end. Paths that lead to no field are skipped.
void SubscriptionSession::subscribeFields(const std::vector<FieldRequest>& requests) {
  RootServices::Hold root;
  using List = std::vector<std::shared_ptr<FieldSubscription>>;
  // Each field's subscription of each kind by its place in the list; a
  // removed one leaves an empty place until the end.
  std::unordered_map<const FieldBase*, std::size_t> plain_at;
  std::unordered_map<const FieldBase*, std::size_t> buffered_at;
  for (std::size_t i = 0; i < fieldSubscriptions_.size(); ++i) plain_at[fieldSubscriptions_[i]->getField()] = i;
  for (std::size_t i = 0; i < bufferedSubscriptions_.size(); ++i)
    buffered_at[bufferedSubscriptions_[i]->getField()] = i;
  const auto drop = [](List& list, std::unordered_map<const FieldBase*, std::size_t>& at, const FieldBase* field) {
    const auto found = at.find(field);
    if (found == at.end()) return;
    list[found->second].reset();
    at.erase(found);
  };

  std::unordered_set<const FieldBase*> plain;
  std::unordered_set<const FieldBase*> buffered;
  // The rings asked for by this message, and those of the other sessions.
  std::size_t rings = 0;
  // This session's present rings are left out, because the loop counts again the ones that are
  // kept.
  const std::size_t others = all_ring_bytes.load() - std::min(all_ring_bytes.load(), ringBytes_);
  std::size_t refused = 0;
  StringView first_refused;
  for (const auto& [path, want_buffered] : requests) {
    FieldBase* field = find_field(root, path);
    if (!field) continue;
    auto& list = want_buffered ? bufferedSubscriptions_ : fieldSubscriptions_;
    auto& at = want_buffered ? buffered_at : plain_at;
    const auto kept = at.find(field);
    if (kept != at.end()) {
      // The insertion succeeds only at the first mention, so a path named twice has its ring
      // counted once.
      if (want_buffered ? buffered.insert(field).second : plain.insert(field).second) {
        if (want_buffered) rings += ring_bytes(*list[kept->second]);
      }
      continue;
    }
    // The token check comes first, so even a buffered request for the token gets the session's own
    // subscription. It has no ring and counts as 0 bytes.
    std::shared_ptr<FieldSubscription> made;
    if (is_login_token(*field))
      made = std::make_shared<SessionTokenSubscription>(*field, options, access_);
    else
      made = want_buffered ? field->subscribeBuffered(options, kBufferedLength) : field->subscribe(options);
    if (want_buffered) {
      // The size follows from the concrete type, so the subscription has to exist before it can be
      // weighed. A refused one is destroyed at the end of this pass and is not replaced by a plain
      // one.
      const std::size_t bytes = ring_bytes(*made);
      if (rings + bytes > kSessionRingLimit || others + rings + bytes > kAllRingLimit) {
        if (refused++ == 0) first_refused = path;
        continue;
      }
      rings += bytes;
    }
    (want_buffered ? buffered : plain).insert(field);
    // The wanted kind was not found above, so only the other list can still hold the field. A
    // field is thus followed in one kind at a time: asked for as plain and then as buffered in one
    // message, it ends up buffered, unless the ring is refused.
    drop(fieldSubscriptions_, plain_at, field);
    drop(bufferedSubscriptions_, buffered_at, field);
    at[field] = list.size();
    list.push_back(std::move(made));
  }
  // The empty places left by drop() must be tested first, as getField() needs a subscription to
  // ask.
  std::erase_if(fieldSubscriptions_, [&plain](const std::shared_ptr<FieldSubscription>& subscription) {
    return !subscription || !plain.contains(subscription->getField());
  });
  std::erase_if(bufferedSubscriptions_, [&buffered](const std::shared_ptr<FieldSubscription>& subscription) {
    return !subscription || !buffered.contains(subscription->getField());
  });
  // Runs after the clean-up, because it dereferences every entry of the buffered list.
  accountRings();
  if (refused > 0)
    LOG("Error: ", "Buffered subscriptions beyond ", kSessionRingLimit / (1024 * 1024), " MiB of rings per session (",
        kAllRingLimit / (1024 * 1024), " MiB for all) refused: ", refused, ", the first ", first_refused);
}

void SubscriptionSession::accountRings() {
  std::size_t bytes = 0;
  for (const auto& subscription : bufferedSubscriptions_) bytes += ring_bytes(*subscription);
  // Added before the old share is taken off, so that other sessions may briefly see too high a
  // total but not one that lacks this session's rings.
  all_ring_bytes.fetch_add(bytes);
  all_ring_bytes.fetch_sub(ringBytes_);
  ringBytes_ = bytes;
}

void SubscriptionSession::subscribeTable(StringView data) {
  // A request replaces the whole set of followed tables; a table named twice
  // is followed twice.
  tableSubscriptions_.clear();
  RootServices::Hold root;
  // The old tables are already gone here, so without a tree the session follows none.
  if (!root) return;
  x2x::json_object_for_each(data, [&](StringView path, StringView) {
    if (auto* table = dynamic_cast<Table*>(find_vertex(root, path)))
      tableSubscriptions_.push_back(std::make_shared<TableSubscription>(*table, options));
  });
}

void SubscriptionSession::forEachSubscription(const std::function<void(VertexSubscription&, bool first)>& function) {
  // One flag spans all three lists, so that a caller placing commas sees a single sequence.
  bool first = true;
  const auto visit = [&](auto& list) {
    for (auto& subscription : list) {
      function(*subscription, first);
      first = false;
    }
  };
  visit(fieldSubscriptions_);
  visit(bufferedSubscriptions_);
  visit(tableSubscriptions_);
}

// Runs the function on the field at the path if this session may write it now. False means that
// the path names no field, which is silent, or that the gate refused, which is passed to
// writeRefusal(). The hold keeps the tree until the function returns.
bool SubscriptionSession::useWritableField(StringView path, const std::function<void(FieldBase&)>& function) {
  RootServices::Hold root;
  FieldBase* field = find_field(root, path);
  if (!field) return false;
  // Asked at the moment of the write: read-only flags, permission policies,
  // claims and the operation mode may have changed since the client
  // subscribed.
  std::string reason;
  if (!write_gate::allows(*field, OutsideWriter::session(access_, "live data"), &reason)) {
    writeRefusal(path, reason);
    return false;
  }
  function(*field);
  return true;
}

// Refusals are silent by default; a protocol that can report them overrides this.
void SubscriptionSession::writeRefusal(StringView, StringView) {}

void SubscriptionSession::clearSubscriptions() {
  fieldSubscriptions_.clear();
  bufferedSubscriptions_.clear();
  tableSubscriptions_.clear();
  accountRings();
}

void SubscriptionSession::dispatchJSON(StringView message) {
  // Both parts are collected before dispatching, so "data" may stand before "event" in the
  // message. They are views, so the message's text must stay unchanged until the handler returns.
  StringView event;
  StringView data;
  x2x::json_object_for_each(message, [&](StringView key, StringView value) {
    if (key == "event") event = x2x::unquote(value);
    if (key == "data") data = value;
  });
  dispatch(event, data);
}

void SubscriptionSession::subscribeFieldsFromJSON(StringView data) {
  std::vector<FieldRequest> requests;
  x2x::json_object_for_each(data, [&requests](StringView path, StringView flag) {
    // The flag chooses the kind: true asks for a buffered subscription, false for a plain one.
    requests.emplace_back(path, json_flag(flag));
  });
  subscribeFields(requests);
}

void SubscriptionSession::setFieldsFromJSON(StringView data) {
  x2x::json_object_for_each(data, [this](StringView path, StringView value) {
    // Each field passes the gate on its own, so one refusal does not stop the remaining writes.
    // The text itself is checked only after the gate has agreed.
    useWritableField(path, [path, value](FieldBase& field) {
      if (!FieldBase::acceptsClientText(value, path)) return;
      field.fromJSON(value);
    });
  });
}

void SubscriptionSession::configureFromJSON(StringView data) {
  x2x::json_object_for_each(data, [this](StringView key, StringView value) {
    // A key that is absent leaves its option as it was. The subscriptions point at these options,
    // so a change also affects those made earlier.
    if (key == "use_short_id") options.use_short_id = json_flag(value);
    if (key == "always_update") options.always_update = json_flag(value);
  });
}
