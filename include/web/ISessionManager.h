#pragma once
// The web server's registry of live sessions, as the sessions and the
// listener see it (web/SessionManager.h).

#include <functional>
#include <memory>

#include "web/ISession.h"

class ISessionManager {
 public:
  using ExpiryCallback = std::function<void()>;

  virtual ~ISessionManager() = default;

  // An HTTP session, whose expiry does nothing (it ends by its own deadline).
  virtual int registerSession(std::weak_ptr<ISession> session) = 0;
  // The session's id, or 0 when no id is free.
  virtual int addSession(std::weak_ptr<ISession> session, ExpiryCallback expire, bool websocket) = 0;
  virtual void removeSession(int id) = 0;
  virtual void closeAll() = 0;
  virtual void touchSession(int id) = 0;
  virtual void expireSessions() = 0;
  // Idle time-outs in whole seconds.
  virtual void setHttpTimeout(unsigned seconds) = 0;
  virtual unsigned httpTimeout() const = 0;
  virtual void setWebsocketTimeout(unsigned seconds) = 0;
  virtual unsigned websocketTimeout() const = 0;
};
