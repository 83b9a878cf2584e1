#pragma once
// One connection of the web server, HTTP or WebSocket, as the session manager
// sees it: something it can close.

class ISession {
 public:
  virtual ~ISession() = default;
  // Ends the connection; callable from any thread.
  virtual void close() = 0;
};
