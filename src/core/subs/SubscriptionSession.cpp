#include "core/subs/SubscriptionSession.h"

#include <algorithm>
#include <unordered_set>

#include "core/FieldBase.h"
#include "core/IOBase.h"
#include "core/RootServices.h"
#include "core/SessionAccess.h"
#include "core/UserAuthorization.h"
#include "core/subs/FieldSubscription.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "core/subs/MPackSubscriptionSession.h"
#include "core/subs/TableSubscription.h"
#include "core/table/Table.h"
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
  auto* io = dynamic_cast<const IOBase*>(field.getParent());
  auto* login = io ? dynamic_cast<const UserAuthorization*>(io->getParent()) : nullptr;
  return login && io == &login->token;
}

class SessionTokenSubscription : public FieldSubscription {
 public:
  SessionTokenSubscription(const FieldBase& field, const SubscriptionOptions& options,
                           std::shared_ptr<SessionAccess> access)
      : FieldSubscription(field, options), access_(std::move(access)) {}

  bool hasUpdate() override {
    const std::uint64_t stamp = access_->tokenStamp();
    if (stamp == 0) return false;
    return lastSent_ == 0 || options().always_update || stamp != lastSent_;
  }
  void writeJSON(std::string& out) override {
    VertexSubscription::writeJSON(out);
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

bool json_flag(StringView text) {
  bool flag = false;
  x2x::from_json(text, flag);
  return flag;
}

}  // namespace

std::unique_ptr<SubscriptionSession> SubscriptionSession::create(StringView protocol) {
  if (protocol == "mpack") return std::make_unique<MPackSubscriptionSession>();
  return std::make_unique<JSONSubscriptionSession>();
}

SubscriptionSession::SubscriptionSession() : access_(std::make_shared<SessionAccess>()) {
  const auto add = [this](const char* name, void (SubscriptionSession::*handler)(StringView)) {
    handlers_[name].connect([this, handler](StringView data) { (this->*handler)(data); });
  };
  add("config", &SubscriptionSession::handleSessionConfig);
  add("subscribe", &SubscriptionSession::handleSubscribe);
  add("subscribe_table", &SubscriptionSession::handleSubscribeTable);
  add("get", &SubscriptionSession::handleGet);
  add("get_id", &SubscriptionSession::handleGetIdentifier);
  add("set", &SubscriptionSession::handleSet);
}

SubscriptionSession::~SubscriptionSession() = default;

void SubscriptionSession::dispatch(StringView event, StringView data) {
  if (event.empty()) return;
  SessionAccess::Scope scope(access_);
  const auto found = handlers_.find(event);
  if (found != handlers_.end()) found->second.emit(data);
}

void SubscriptionSession::subscribeFields(const std::vector<FieldRequest>& requests) {
  RootServices::Hold root;
  std::unordered_set<const FieldBase*> plain;
  std::unordered_set<const FieldBase*> buffered;
  const auto of_field = [](const FieldBase* field) {
    return [field](const std::shared_ptr<FieldSubscription>& subscription) {
      return subscription->getField() == field;
    };
  };
  for (const auto& [path, want_buffered] : requests) {
    FieldBase* field = find_field(root, path);
    if (!field) continue;
    (want_buffered ? buffered : plain).insert(field);
    auto& kind = want_buffered ? bufferedSubscriptions_ : fieldSubscriptions_;
    if (std::any_of(kind.begin(), kind.end(), of_field(field))) continue;
    std::erase_if(fieldSubscriptions_, of_field(field));
    std::erase_if(bufferedSubscriptions_, of_field(field));
    if (is_login_token(*field))
      kind.push_back(std::make_shared<SessionTokenSubscription>(*field, options, access_));
    else
      kind.push_back(want_buffered ? field->subscribeBuffered(options, kBufferedLength) : field->subscribe(options));
  }
  std::erase_if(fieldSubscriptions_, [&plain](const std::shared_ptr<FieldSubscription>& subscription) {
    return !plain.contains(subscription->getField());
  });
  std::erase_if(bufferedSubscriptions_, [&buffered](const std::shared_ptr<FieldSubscription>& subscription) {
    return !buffered.contains(subscription->getField());
  });
}

void SubscriptionSession::subscribeTable(StringView data) {
  // A request replaces the whole set of followed tables; a table named twice
  // is followed twice.
  tableSubscriptions_.clear();
  RootServices::Hold root;
  if (!root) return;
  x2x::json_object_for_each(data, [&](StringView path, StringView) {
    if (auto* table = dynamic_cast<Table*>(find_vertex(root, path)))
      tableSubscriptions_.push_back(std::make_shared<TableSubscription>(*table, options));
  });
}

void SubscriptionSession::forEachSubscription(const std::function<void(VertexSubscription&, bool first)>& function) {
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

bool SubscriptionSession::useWritableField(StringView path, const std::function<void(FieldBase&)>& function) {
  RootServices::Hold root;
  FieldBase* field = find_field(root, path);
  // Asked at the moment of the write: read-only flags, permission policies
  // and the operation mode may have changed since the client subscribed.
  if (!field || !field->isWritable()) return false;
  auto* io = dynamic_cast<const IOBase*>(field->getParent());
  if (io && !SessionAccess::allows(*io, path)) return false;
  function(*field);
  return true;
}

void SubscriptionSession::clearSubscriptions() {
  fieldSubscriptions_.clear();
  bufferedSubscriptions_.clear();
  tableSubscriptions_.clear();
}

void SubscriptionSession::dispatchJSON(StringView message) {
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
    requests.emplace_back(path, json_flag(flag));
  });
  subscribeFields(requests);
}

void SubscriptionSession::setFieldsFromJSON(StringView data) {
  x2x::json_object_for_each(data, [this](StringView path, StringView value) {
    useWritableField(path, [path, value](FieldBase& field) {
      if (!FieldBase::acceptsClientText(value, path)) return;
      field.fromJSON(value);
    });
  });
}

void SubscriptionSession::configureFromJSON(StringView data) {
  x2x::json_object_for_each(data, [this](StringView key, StringView value) {
    if (key == "use_short_id") options.use_short_id = json_flag(value);
    if (key == "always_update") options.always_update = json_flag(value);
  });
}
