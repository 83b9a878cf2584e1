#pragma once
// What a network connection presents for the writes that a login guards: the
// login token it showed when it opened (the browser's cookie) or that a login
// on it issued, and whether a login of it is running. The live-data session
// and the HTTP session hold one each; while one of them handles a request the
// thread's current access is theirs (Scope), so that a login pressed by that
// request knows to whom its token goes, and a guarded write knows whose token
// to check.
//
// Guarded writes (IOBase::needsLogin): the operation mode, a context's
// "enabled", the web server's time-outs, the pin mapping, delete buttons and
// every IO of the "protected" and "prescription" policies. While the users
// file holds at least one user they need an access whose token verifies
// under this device's key (UserAuthorization::tokenUser). A device without
// users is open as before; which writers are asked is the write gate's
// (core/WriteGate.h).
//
// The texts the connection typed into the login form (core/FormInputField.h)
// are its own too: its logins read them, no other connection sees them, and
// they go with the connection (the password wiped). Its address names it in
// the delay after failed logins.
//
// Threads: a login completes on the login worker and gives the token while
// the connection's thread may read it; the token has its own lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "std/StringView.h"

class IOBase;

class SessionAccess {
 public:
  enum class FormInput { user_name, email, password };

  SessionAccess() = default;
  ~SessionAccess();
  SessionAccess(const SessionAccess&) = delete;
  SessionAccess& operator=(const SessionAccess&) = delete;

  // The name of the cookie that carries the token.
  static constexpr const char* kCookie = "qva_token";

  // The token the connection presents from now on; stamped, so that the
  // session that logged in sends it to its client once.
  void present(std::string token);
  std::string token() const;
  // The cached-clock time of the last present; 0 for none.
  std::uint64_t tokenStamp() const;

  // False while a login of this connection runs: a further press is dropped.
  bool beginLogin();
  void endLogin();
  bool loginRunning() const;

  // What the connection typed into an input of the login form; "" for none.
  void type(FormInput input, std::string text);
  std::string typed(FormInput input) const;
  // The address the connection comes from ("127.0.0.2"); "" when unknown.
  void setPeer(std::string address);
  std::string peer() const;

  // The access of the request this thread handles now; null outside one.
  static std::shared_ptr<SessionAccess> current();
  class Scope {
   public:
    explicit Scope(std::shared_ptr<SessionAccess> access);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::shared_ptr<SessionAccess> previous_;
  };

  // The token of the cookie in a "Cookie" header's text; "" without one.
  static std::string tokenFromCookie(StringView header);

  // Why a writer presenting `access` (null: none) may not write the IO as
  // far as logins go; "" when it may. The write gate (core/WriteGate.h) asks.
  static std::string loginRefusal(const IOBase& io, const SessionAccess* access);

 private:
  mutable std::mutex mutex_;
  std::string token_;
  std::uint64_t stamp_ = 0;
  bool loginRunning_ = false;
  std::string typed_[3];
  std::string peer_;
};
