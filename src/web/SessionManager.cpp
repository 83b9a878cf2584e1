#include "web/SessionManager.h"

#include <utility>
#include <vector>

SessionManager::SessionManager(CountCallback count) : count_(std::move(count)) {}

SessionManager::~SessionManager() = default;

int SessionManager::registerSession(std::weak_ptr<ISession> session) {
  return addSession(std::move(session), [] {}, false);
}

int SessionManager::addSession(std::weak_ptr<ISession> session, ExpiryCallback expire, bool websocket) {
  std::lock_guard<std::mutex> lock(mutex_);
  int id = 0;
  for (int candidate = nextId_; candidate < nextId_ + kIdRange; ++candidate) {
    if (!sessions_.contains(candidate)) {
      id = candidate;
      break;
    }
  }
  if (id == 0) return 0;
  sessions_.emplace(id, Entry{std::move(session), std::move(expire), websocket, std::chrono::steady_clock::now()});
  nextId_ = id + 1 > kIdRange ? 1 : id + 1;
  if (count_) count_(sessions_.size());
  return id;
}

void SessionManager::removeSession(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(id);
  if (count_) count_(sessions_.size());
}

void SessionManager::closeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, entry] : sessions_)
    if (auto session = entry.session.lock()) session->close();
  sessions_.clear();
}

void SessionManager::touchSession(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = sessions_.find(id);
  if (found != sessions_.end()) found->second.lastActivity = std::chrono::steady_clock::now();
}

void SessionManager::expireSessions() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  for (auto& [id, entry] : sessions_) {
    const unsigned timeout = entry.websocket ? websocketTimeout() : httpTimeout();
    const std::chrono::duration<double> idle = now - entry.lastActivity;
    if (idle.count() >= timeout && entry.expire) entry.expire();
  }
}

std::size_t SessionManager::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.size();
}

int SessionManager::nextId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nextId_;
}
