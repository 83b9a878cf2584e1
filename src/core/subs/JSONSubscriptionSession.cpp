/*
 * Answers a client's events with JSON text. An incoming message goes to the base class, which
 * picks the handler by event name; subscribing, configuring and setting use the base's JSON
 * helpers, while the replies are built here. The replies share buffer_, so each writer clears,
 * fills and sends it before the next one starts. A "get" yields one "update" message for the
 * fields, then at most one "update_table" message.
 */
#include "core/subs/JSONSubscriptionSession.h"

#include "core/subs/FieldSubscription.h"
#include "std/x2x.h"

JSONSubscriptionSession::JSONSubscriptionSession() = default;

JSONSubscriptionSession::~JSONSubscriptionSession() = default;

void JSONSubscriptionSession::parseIncomingMessage(StringView message) { dispatchJSON(message); }

void JSONSubscriptionSession::handleSessionConfig(StringView data) { configureFromJSON(data); }

void JSONSubscriptionSession::handleSubscribe(StringView data) { subscribeFieldsFromJSON(data); }

void JSONSubscriptionSession::handleSubscribeTable(StringView data) { subscribeTable(data); }

void JSONSubscriptionSession::handleGet(StringView) {
  writeUpdateFieldEvent();
  writeUpdateTableEvents();
}

void JSONSubscriptionSession::handleGetIdentifier(StringView) {
  buffer_.clear();
  buffer_.append(R"({"event": "update_id", "data":{)");
  forEachSubscription([this](VertexSubscription& subscription, bool first) {
    if (!first) buffer_.push_back(',');
    subscription.writeIdentifier(buffer_);
  });
  buffer_.append("}}");
  send();
}

void JSONSubscriptionSession::handleSet(StringView data) { setFieldsFromJSON(data); }

void JSONSubscriptionSession::writeRefusal(StringView path, StringView reason) {
  buffer_.clear();
  buffer_.append(R"({"event": "error", "data":{)");
  x2x::to_json(path.str(), buffer_);
  buffer_.push_back(':');
  x2x::to_json(reason.str(), buffer_);
  buffer_.append("}}");
  send();
}

void JSONSubscriptionSession::writeUpdateFieldEvent() {
  buffer_.clear();
  buffer_.append(R"({"event": "update", "data":{)");
  bool first = true;
  const auto entry = [this, &first](FieldSubscription& subscription) {
    if (!subscription.hasUpdate()) return;
    if (!first) buffer_.push_back(',');
    first = false;
    subscription.writeJSON(buffer_);
  };
  for (auto& subscription : fieldSubscriptions_) entry(*subscription);
  // Every buffered subscription notes its end before the first of them is written, so that the
  // time spent writing one does not stretch the range of the next. hasUpdate() compares against
  // this end, so it must come first.
  for (auto& subscription : bufferedSubscriptions_) subscription->beginUpdate();
  for (auto& subscription : bufferedSubscriptions_) entry(*subscription);
  for (auto& subscription : bufferedSubscriptions_) subscription->endUpdate();
  // Sent even when no field had news: the client then gets an empty "data" object as the answer to
  // its "get".
  buffer_.append("}}");
  send();
}

void JSONSubscriptionSession::writeUpdateTableEvents() {
  bool first = true;
  for (auto& subscription : tableSubscriptions_) {
    if (!subscription->hasUpdate()) continue;
    if (first) {
      buffer_.clear();
      buffer_.append(R"({"event": "update_table", "data":{)");
    } else {
      buffer_.push_back(',');
    }
    first = false;
    subscription->writeJSON(buffer_);
  }
  // Without news from a table, buffer_ still holds the field message, which must not go out a
  // second time.
  if (first) return;
  buffer_.append("}}");
  send();
}

void JSONSubscriptionSession::send() { writer_lambda(StringView(buffer_), true); }
