#include "core/SessionAccess.h"

#include <openssl/crypto.h>

#include "core/IOBase.h"
#include "core/UserAuthorization.h"
#include "std/xtime.h"

namespace {

thread_local std::shared_ptr<SessionAccess> current_access;

// The login node of the IO's tree ("admin/authorization"), or null.
UserAuthorization* authorization_of(const IOBase& io) {
  auto* root = const_cast<Vertex*>(io.getRoot());
  Vertex* admin = root ? root->findChild("admin") : nullptr;
  return admin ? dynamic_cast<UserAuthorization*>(admin->findChild("authorization")) : nullptr;
}

}  // namespace

SessionAccess::~SessionAccess() {
  std::string& password = typed_[static_cast<int>(FormInput::password)];
  OPENSSL_cleanse(password.data(), password.size());
}

void SessionAccess::type(FormInput input, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string& kept = typed_[static_cast<int>(input)];
  OPENSSL_cleanse(kept.data(), kept.size());
  kept = std::move(text);
}

std::string SessionAccess::typed(FormInput input) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return typed_[static_cast<int>(input)];
}

void SessionAccess::setPeer(std::string address) {
  std::lock_guard<std::mutex> lock(mutex_);
  peer_ = std::move(address);
}

std::string SessionAccess::peer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peer_;
}

void SessionAccess::present(std::string token) {
  std::lock_guard<std::mutex> lock(mutex_);
  token_ = std::move(token);
  // Strictly increasing: two logins within one tick of the cached clock
  // still count as two.
  const std::uint64_t now = xtime::now_ns();
  stamp_ = now > stamp_ ? now : stamp_ + 1;
}

std::string SessionAccess::token() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return token_;
}

std::uint64_t SessionAccess::tokenStamp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stamp_;
}

bool SessionAccess::beginLogin() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (loginRunning_) return false;
  loginRunning_ = true;
  return true;
}

void SessionAccess::endLogin() {
  std::lock_guard<std::mutex> lock(mutex_);
  loginRunning_ = false;
}

bool SessionAccess::loginRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loginRunning_;
}

std::shared_ptr<SessionAccess> SessionAccess::current() { return current_access; }

SessionAccess::Scope::Scope(std::shared_ptr<SessionAccess> access) : previous_(std::move(current_access)) {
  current_access = std::move(access);
}

SessionAccess::Scope::~Scope() { current_access = std::move(previous_); }

std::string SessionAccess::tokenFromCookie(StringView header) {
  const StringView name(kCookie);
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == StringView::npos) end = header.size();
    StringView pair = header.substr(start, end - start);
    while (!pair.empty() && pair[0] == ' ') pair = pair.substr(1);
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
      return pair.substr(name.size() + 1).str();
    start = end + 1;
  }
  return std::string();
}

std::string SessionAccess::loginRefusal(const IOBase& io, const SessionAccess* access) {
  if (!io.needsLogin()) return std::string();
  UserAuthorization* authorization = authorization_of(io);
  if (!authorization || !authorization->hasUsers()) return std::string();
  const std::string token = access ? access->token() : std::string();
  if (token.empty()) return "writing it needs a login";
  std::string error;
  if (authorization->tokenUser(token, error) >= 0) return std::string();
  return "the login token is not valid (" + error + ")";
}
