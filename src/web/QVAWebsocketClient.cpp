#include "web/QVAWebsocketClient.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <exception>

#include "core/Context.h"
#include "std/x2x.h"

namespace net = boost::asio;

namespace {

bool is_update_message(StringView text) {
  bool update = false;
  x2x::json_object_for_each(text, [&update](StringView key, StringView value) {
    if (key == "event" && x2x::unquote(value) == "update") update = true;
  });
  return update;
}

}  // namespace

QVAWebsocketClient::QVAWebsocketClient(Context& context)
    : WebsocketClient(context), pollTimer_(context.ioContext()) {}

QVAWebsocketClient::~QVAWebsocketClient() = default;

void QVAWebsocketClient::setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

void QVAWebsocketClient::addSubscriptions(const Subscriptions& subscriptions) {
  std::lock_guard<std::mutex> lock(listMutex_);
  subscriptions_.insert(subscriptions_.end(), subscriptions.begin(), subscriptions.end());
}

void QVAWebsocketClient::addTableSubscriptions(const Subscriptions& subscriptions) {
  std::lock_guard<std::mutex> lock(listMutex_);
  tableSubscriptions_.insert(tableSubscriptions_.end(), subscriptions.begin(), subscriptions.end());
}

void QVAWebsocketClient::setSubscriptions(const Subscriptions& subscriptions) {
  {
    std::lock_guard<std::mutex> lock(listMutex_);
    subscriptions_ = subscriptions;
  }
  if (isConnected()) sendSubscribe(subscriptions, true);
}

QVAWebsocketClient::Subscriptions QVAWebsocketClient::subscriptions() const {
  std::lock_guard<std::mutex> lock(listMutex_);
  return subscriptions_;
}

QVAWebsocketClient::Subscriptions QVAWebsocketClient::tableSubscriptions() const {
  std::lock_guard<std::mutex> lock(listMutex_);
  return tableSubscriptions_;
}

void QVAWebsocketClient::send(const std::string& text, bool queued) {
  if (queued) {
    enqueue(text, true);
  } else {
    writeSync(text);
  }
}

std::string QVAWebsocketClient::eventText(StringView event, StringView data) {
  std::string text;
  text.reserve(event.size() + data.size() + 24);
  text.append(R"({"event":")").append(event.data(), event.size()).append(R"(", "data":)");
  text.append(data.data(), data.size()).push_back('}');
  return text;
}

std::string QVAWebsocketClient::subscriptionObject(const Subscriptions& subscriptions) {
  std::string object = "{";
  bool first = true;
  for (const auto& [path, flag] : subscriptions) {
    if (!first) object.push_back(',');
    first = false;
    x2x::to_json(path, object);
    object.append(flag ? ": true" : ": false");
  }
  object.push_back('}');
  return object;
}

void QVAWebsocketClient::sendEvent(StringView event, StringView data, bool queued) {
  std::string text = eventText(event, data);
  if (queued) {
    enqueue(std::move(text), true);
  } else {
    send(text, false);
  }
}

void QVAWebsocketClient::sendGetEvent(bool) {
  enqueue(kGetMessage, false);
  // The read belongs to the loop's thread, like everything on the stream.
  net::post(context().ioContext(), [self = shared_from_this()] { self->read(); });
}

void QVAWebsocketClient::sendSet(StringView data, bool queued) { sendEvent("set", data, queued); }

void QVAWebsocketClient::writeSetData(StringView path, StringView value, bool queued) {
  std::string data = "{";
  x2x::to_json(path, data);
  data.append(":").append(value.data(), value.size()).push_back('}');
  sendSet(data, queued);
}

void QVAWebsocketClient::writeSubscribeData(StringView event, const Subscriptions& subscriptions, bool queued) {
  sendEvent(event, subscriptionObject(subscriptions), queued);
}

void QVAWebsocketClient::sendSubscribe(const Subscriptions& subscriptions, bool queued) {
  writeSubscribeData("subscribe", subscriptions, queued);
}

void QVAWebsocketClient::sendSubscribeTable(const Subscriptions& subscriptions, bool queued) {
  writeSubscribeData("subscribe_table", subscriptions, queued);
}

void QVAWebsocketClient::reconnect(const std::string& host, const std::string& port) {
  if (isConnected()) close();
  handlers_.status("Reconnecting...");
  connect(host, port);
}

void QVAWebsocketClient::enqueue(std::string text, bool notify) {
  auto self = std::static_pointer_cast<QVAWebsocketClient>(shared_from_this());
  net::post(context().ioContext(), [self, outgoing = Outgoing{std::move(text), notify}]() mutable {
    self->queue_.push_back(std::move(outgoing));
    if (!self->writing_) self->sendNext();
  });
}

void QVAWebsocketClient::sendNext() {
  if (queue_.empty() || !isConnected() || !isOpen()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  Outgoing head = std::move(queue_.front());
  queue_.pop_front();
  inFlightNotifies_ = head.notify;
  writeAsync(std::make_shared<const std::string>(std::move(head.text)));
}

void QVAWebsocketClient::onConnected() {
  handlers_.connected();
  try {
    sendSubscribe(subscriptions(), false);
    sendSubscribeTable(tableSubscriptions(), false);
  } catch (const std::exception&) {
    // A link that cannot take the subscriptions is dead: the owner's watch
    // notices the silence and builds a new client.
    close();
    return;
  }
  // A write still in flight belongs to the previous connection.
  writing_ = false;
  sendNext();
  sendGetEvent(true);
}

void QVAWebsocketClient::onMessage(const char* data, std::size_t size) {
  const StringView text(data, size);
  handlers_.message(*this, text);
  if (isConnected() && is_update_message(text)) schedulePoll();
  read();
}

void QVAWebsocketClient::schedulePoll() {
  auto self = std::static_pointer_cast<QVAWebsocketClient>(shared_from_this());
  pollTimer_.expires_after(std::chrono::milliseconds(pollDelay_.load()));
  pollTimer_.async_wait([self](const boost::system::error_code& ec) {
    if (!ec) self->sendGetEvent(true);
  });
}

void QVAWebsocketClient::onWritten(std::size_t bytes) {
  if (inFlightNotifies_) handlers_.written(bytes);
  sendNext();
}

void QVAWebsocketClient::onClosed() { handlers_.closed(); }
