/*
 * Runs the listener for HTTP and WebSocket connections on the node's own event loop, and publishes
 * its settings and session counters as live values. Initialisation copies the port and the
 * time-outs, then waits for the network; start() then posts the creation of the listener to the
 * loop, where a timer also expires idle sessions. The listener is handed the session manager,
 * which reports its session count back into session_count. Shutdown calls stopServing() twice,
 * once posted to the loop by stop0() and once directly by stop1() after the thread has ended.
 */
#include "web/WebServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "core/NodeFactory.h"
#include "core/PeriodGuard.h"
#include "core/Root.h"
#include "core/member.h"
#include "web/SessionManager.h"
#include "web/WebListener.h"

namespace net = boost::asio;

namespace {

NodeFactory::Registration<WebServer> registration("web_server");

// The caller's tree is merged last, on top of these defaults.
VTree web_server_defaults(const VTree& tree) {
  return VTree()
      .set("hidden", "true")
      .set("label", "Web Server")
      .set("detail", "Services HTTP and WebSocket requests for the system.")
      .set("icon", "applications")
      .set("enabled/hidden", "true")
      .set("thread_priority/value", "15")
      .set("watchdog_timeout/value", "20000")
      .merge(tree);
}

VTree network_setting(Vertex* owner, const char* name, const char* label, const char* detail, const char* value) {
  return member::tree(owner, name, label, detail)
      .set("value", value)
      .set("store", "network")
      .set("permissions", "protected");
}

// The range of the time-outs, in seconds.
constexpr unsigned int kMinTimeoutS = 1;
// A "-1" that wraps to 4294967295 in an unsigned int falls to this upper bound, a 0 to the lower
// one.
constexpr unsigned int kMaxTimeoutS = 3600;

VTree counter(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("value", "0").set("readonly", "true");
}

// Expires idle sessions every 3 s for as long as the loop runs.
void expire_every_3s(std::shared_ptr<net::steady_timer> timer, WebServer* server,
                     const std::shared_ptr<WebListener>* listener) {
  timer->expires_after(std::chrono::seconds(3));
  // The handler holds the timer and so keeps it alive between rounds. An error, such as a
  // cancelled wait, ends the chain and lets the timer go.
  timer->async_wait([timer, server, listener](boost::system::error_code ec) {
    if (ec) return;
    // The pointer leads to the server's own listener_, so each round sees its present state and
    // not a copy made at the start.
    if (*listener) server->sessionManager()->expireSessions();
    // The stack does not grow: async_wait returns at once and the next round begins from the loop.
    expire_every_3s(timer, server, listener);
  });
}

// The sum is made in int because the amount may be negative: a count of 5 with -1 becomes 4.
void add_to(IO<unsigned int>& counter, int amount) {
  counter.value.set(static_cast<unsigned int>(static_cast<int>(counter.value.get()) + amount));
}

}  // namespace

WebServer::WebServer(const VTree& tree)
    : ContextNode(web_server_defaults(tree)),
      worker(member::tree(this, "worker", "Worker", "Thread do background job").set("watchdog_timeout/value", "10000")),
      port(network_setting(this, "port", "Port Number", "The HTTP and WebSockets server port number.", "80")),
      http_timeout(network_setting(this, "http_timeout", "HTTP Response Timeout",
                                   "The time that the server will wait for an HTTP response to complete before "
                                   "closing the connection.",
                                   "180")
                       .set("units", "s")),
      websocket_timeout(network_setting(this, "websocket_timeout", "Websocket Response Timeout",
                                        "The time that the server will wait for an Websocket response to complete "
                                        "before closing the connection.",
                                        "10")
                            .set("units", "s")),
      created_http_session_count(counter(this, "created_http_session_count", "Created HTTP Session Count",
                                         "The number of network http sessions this web server from start")),
      created_websocket_session_count(counter(this, "created_websocket_session_count",
                                              "Created Websocket Session Count",
                                              "The number of network websocket sessions this web server from start")),
      session_count(counter(this, "session_count", "Session Count",
                            "The number of network sessions this web server is servicing.")),
      js_file_manager(member::tree(this, "js_file_manager", "JS File Manager")),
      sessions_(std::make_shared<SessionManager>([this](std::size_t count) {
        // Sets the value on a difference only, so a repeated report of the same count causes no
        // write.
        if (session_count.value.get() != count) session_count.value.set(static_cast<unsigned int>(count));
      })) {
  setNetworkFacing(true);
  // 0 would close every later request unanswered and a wrapped "-1" parks a
  // connection for a century; both are saved, so they would outlive a restart.
  for (IO<unsigned int>* timeout : {&http_timeout, &websocket_timeout})
    period_guard::keep(
        *timeout, timeout == &http_timeout ? 180u : 10u,
        [](unsigned int s) { return s >= kMinTimeoutS && s <= kMaxTimeoutS; },
        "a time-out must be from 1 to 3600 s");
  // The port is kept in an atomic because start() reads it on the loop, whichever thread changes
  // the setting. A listener that already exists keeps the port it was made with.
  port.get(EVENT_VALUE_CHANGED).connect([this] { endpointPort_.store(port.value.get()); });
  http_timeout.get(EVENT_VALUE_CHANGED).connect([this] { sessions_->setHttpTimeout(http_timeout.value.get()); });
  websocket_timeout.get(EVENT_VALUE_CHANGED).connect(
      [this] { sessions_->setWebsocketTimeout(websocket_timeout.value.get()); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

// Work posted to the loop holds a plain `this`, so the thread must have ended before listener_,
// sessions_ and the counters are destroyed.
WebServer::~WebServer() {
  Context::stop();
  join();
}

// Takes over the values as they stand now, since the change handlers pass on later changes only.
// The copies come before the network callback because start() builds the listener from
// endpointPort_.
void WebServer::onInitialized() {
  endpointPort_.store(port.value.get());
  sessions_->setWebsocketTimeout(websocket_timeout.value.get());
  sessions_->setHttpTimeout(http_timeout.value.get());
  if (auto* root = dynamic_cast<Root*>(getRoot())) root->net.onNetworkUp([this] { start(); });
}

void WebServer::start() {
  // Posted so that listener_ is created on the loop's thread, where stop0() also has it stopped.
  net::post(ioContext(), [this] {
    // A repeated call keeps the listener that is there instead of binding the port again.
    if (!listener_) {
      listener_ = std::make_shared<WebListener>(
          ioContext(), net::ip::tcp::endpoint(net::ip::tcp::v4(), endpointPort_.load()), sessions_);
      listener_->run();
    }
    expire_every_3s(std::make_shared<net::steady_timer>(ioContext()), this, &listener_);
  });
}

// Works without a listener too, as the network may never have come up. A shutdown can come here
// twice, so stopping and closing must bear a repeat.
void WebServer::stopServing() {
  if (listener_) listener_->stop();
  sessions_->closeAll();
}

void WebServer::stop0() {
  // Queued before the base class begins its own stop, so that the loop gets the closing work
  // first.
  net::post(ioContext(), [this] { stopServing(); });
  ContextNode::stop0();
}

void WebServer::stop1() {
  ContextNode::stop1();
  // The thread has ended: nothing else touches the listener now.
  stopServing();
}

void WebServer::countHttpSession() {
  if (Root* root = Root::Instance.load()) add_to(root->web_server.created_http_session_count, 1);
}

// Moves one connection from the HTTP count to the WebSocket count, so it must have been counted by
// countHttpSession() before: 5 and 2 become 4 and 3.
void WebServer::countUpgrade() {
  if (Root* root = Root::Instance.load()) {
    add_to(root->web_server.created_http_session_count, -1);
    add_to(root->web_server.created_websocket_session_count, 1);
  }
}
