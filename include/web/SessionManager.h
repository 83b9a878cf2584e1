#pragma once
// The registry of the web server's live sessions: hands out ids (1 to 300,
// reused once free), keeps each session's last activity and calls the expiry
// callback of every session idle for longer than its kind's time-out. It
// reports the number of sessions after each registration and removal.
//
// Threads: every operation may be called from any thread (the web server's
// stop pass closes all sessions from the stopping thread). The count and
// expiry callbacks run with the registry locked, so they must not call the
// manager: a session that stops posts its removal instead.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>

#include "web/ISessionManager.h"

class SessionManager : public ISessionManager {
 public:
  using CountCallback = std::function<void(std::size_t count)>;

  // Ids are searched from the next one over this many values.
  static constexpr int kIdRange = 300;

  explicit SessionManager(CountCallback count = {});
  ~SessionManager() override;

  int registerSession(std::weak_ptr<ISession> session) override;
  int addSession(std::weak_ptr<ISession> session, ExpiryCallback expire, bool websocket) override;
  void removeSession(int id) override;
  // Closes every session that still exists and forgets them all, without
  // reporting the count.
  void closeAll() override;
  void touchSession(int id) override;
  void expireSessions() override;
  void setHttpTimeout(unsigned seconds) override { httpTimeout_.store(seconds); }
  unsigned httpTimeout() const override { return httpTimeout_.load(); }
  void setWebsocketTimeout(unsigned seconds) override { websocketTimeout_.store(seconds); }
  unsigned websocketTimeout() const override { return websocketTimeout_.load(); }

  std::size_t size() const;
  int nextId() const;

 private:
  struct Entry {
    std::weak_ptr<ISession> session;
    ExpiryCallback expire;
    bool websocket = false;
    std::chrono::steady_clock::time_point lastActivity;
  };

  mutable std::mutex mutex_;
  CountCallback count_;
  std::map<int, Entry> sessions_;
  int nextId_ = 1;
  std::atomic<unsigned> httpTimeout_{30};
  std::atomic<unsigned> websocketTimeout_{30};
};
