#pragma once
// The client side of the live-data protocol, for one controller watching
// another: it subscribes the paths it was given, polls the server with "get"
// and hands every received message, connection change, status text and write
// completion to the handlers its owner installs.
//
// Writes. Every message, the polling "get" included, goes through one send
// queue with one write in flight: the WebSocket stream does not order two
// overlapping writes by itself, and interleaved frames corrupt the stream.
// Queued messages wait for the connection; a new connection first writes the
// two subscription messages, then drains the queue. Only the "get" leaves the
// written handler out.
//
// Polling. While connected the client keeps one read outstanding and asks
// for the next "get" the poll delay after each "update" message. The server
// answers a "get" with "update" and, when a followed table changed, a second
// message "update_table"; reading one message per "get" would fall one
// message further behind with every such answer.
//
// Threads: everything runs on the loop of the context given at construction.
// Queued sends, the subscription lists and the poll delay may be used from any
// thread; the handlers are installed before connecting or on the loop's
// thread.

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "std/InPlaceFunction.h"
#include "std/StringView.h"
#include "web/WebsocketClient.h"

class QVAWebsocketClient : public WebsocketClient {
 public:
  // A path and its flag (buffered for fields).
  using Subscription = std::pair<std::string, bool>;
  using Subscriptions = std::vector<Subscription>;

  struct Handlers {
    // The sending client and the message, valid only during the call.
    InPlaceFunction<void(QVAWebsocketClient&, StringView)> message;
    InPlaceFunction<void()> connected;
    InPlaceFunction<void()> closed;
    InPlaceFunction<void(StringView)> status;
    // Bytes of a completed queued write.
    InPlaceFunction<void(std::size_t)> written;
  };

  static constexpr const char* kGetMessage = R"({"event": "get", "data":""})";
  static constexpr unsigned kDefaultPollDelay = 1000;

  explicit QVAWebsocketClient(Context& context);
  ~QVAWebsocketClient() override;

  void setHandlers(Handlers handlers);

  // --- virtual operations -----------------------------------------------------
  // Append to the lists; nothing is sent.
  virtual void addSubscriptions(const Subscriptions& subscriptions);
  virtual void addTableSubscriptions(const Subscriptions& subscriptions);
  // Replaces the field subscriptions; a connected client sends them, queued.
  virtual void setSubscriptions(const Subscriptions& subscriptions);
  // Queued: through the send queue. Not queued: written at once on the
  // calling thread, raising boost::system::system_error when it fails.
  virtual void send(const std::string& text, bool queued);
  virtual void sendEvent(StringView event, StringView data, bool queued);
  // Queues the "get" and makes sure a read is outstanding.
  virtual void sendGetEvent(bool queued);
  virtual void sendSet(StringView data, bool queued);
  // The value must already be JSON text; path and value go in unescaped.
  virtual void writeSetData(StringView path, StringView value, bool queued);
  virtual void writeSubscribeData(StringView event, const Subscriptions& subscriptions, bool queued);
  virtual void sendSubscribe(const Subscriptions& subscriptions, bool queued);
  virtual void sendSubscribeTable(const Subscriptions& subscriptions, bool queued);
  // Closes a connected client, reports "Reconnecting..." and connects again.
  virtual void reconnect(const std::string& host, const std::string& port);
  // Writes the head of the queue, or clears the writing flag when there is
  // nothing to write or no connection to write on.
  virtual void sendNext();

  // The text of an event as this client sends it.
  static std::string eventText(StringView event, StringView data);
  // {"path": true,"other": false}
  static std::string subscriptionObject(const Subscriptions& subscriptions);

  Subscriptions subscriptions() const;
  Subscriptions tableSubscriptions() const;
  void setPollDelay(unsigned milliseconds) { pollDelay_.store(milliseconds); }
  unsigned pollDelay() const { return pollDelay_.load(); }

 protected:
  void onConnected() override;
  void onMessage(const char* data, std::size_t size) override;
  void onWritten(std::size_t bytes) override;
  void onClosed() override;

 private:
  struct Outgoing {
    std::string text;
    // Whether its completion reaches the written handler.
    bool notify = true;
  };

  void enqueue(std::string text, bool notify);
  void schedulePoll();

  Handlers handlers_;
  mutable std::mutex listMutex_;
  Subscriptions subscriptions_;
  Subscriptions tableSubscriptions_;
  std::atomic<unsigned> pollDelay_{kDefaultPollDelay};
  // On the loop's thread only.
  std::deque<Outgoing> queue_;
  bool writing_ = false;
  bool inFlightNotifies_ = false;
  boost::asio::steady_timer pollTimer_;
};
