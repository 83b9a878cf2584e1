#pragma once
// The root's child "web_server" (also the XML element "web_server"): the
// instrument's HTTP and WebSocket server. It owns one thread with its own
// loop, on which the listener, every HTTP and WebSocket session, the 3 s
// session expiry and the 50 ms accept pacing run. It listens on "port" once
// the network is up; a later change of "port" takes effect at the next start
// of the program. The time-outs reach the session manager at once.
//
// The loop is network-facing: a handler that throws is logged and the loop
// goes on; no request can reset the instrument.
//
// The network library stays out of this header: the root includes it.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/ContextNode.h"
#include "core/IO.h"
#include "web/JsFileManager.h"

class SessionManager;
class WebListener;

class WebServer : public ContextNode {
 public:
  explicit WebServer(const VTree& tree);
  ~WebServer() override;

  // Closes the acceptor and every session, then stops the loop.
  void stop0() override;
  // Waits for the thread; what the loop could not close is closed here.
  void stop1() override;

  // Starts the listener on the loop (once) and the 3 s session expiry.
  void start();

  std::shared_ptr<SessionManager> sessionManager() const { return sessions_; }
  // The port the listener takes when it is made.
  std::uint16_t endpointPort() const { return endpointPort_.load(); }

  // The running web server's session counters (the root's "web_server");
  // nothing when there is no root.
  static void countHttpSession();
  // An HTTP connection became a WebSocket session.
  static void countUpgrade();

  ContextNode worker;
  IO<unsigned short> port;
  IO<unsigned int> http_timeout;
  IO<unsigned int> websocket_timeout;
  IO<unsigned int> created_http_session_count;
  IO<unsigned int> created_websocket_session_count;
  IO<unsigned int> session_count;
  JsFileManager js_file_manager;

 private:
  void onInitialized();
  void stopServing();

  std::atomic<std::uint16_t> endpointPort_{80};
  std::shared_ptr<SessionManager> sessions_;
  // On the loop, or after the thread has ended.
  std::shared_ptr<WebListener> listener_;
};
