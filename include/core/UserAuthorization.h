#pragma once
// Login of browser users: the form ("user_name" or "email", and "password")
// is checked against the records of a JSON users file, and a good login
// leaves a token in "token": a JSON Web Token signed RS256 with an RSA private
// key kept in a PEM file on the device, whose claims are the user's "id", the
// issue time "iat" and the expiry "exp" ("token_lifetime" seconds later).
//
// Users file: {"users": [{"user_name": ..., "email": ..., "password": ...,
// "id": <integer>}, ...]}, read afresh at every login. "password" holds the
// stored form of the password (password::stored_form in core/PasswordIO.h),
// never the password itself; a record in another form never matches.
//
// Neither the password nor the token leaves the process in the clear: both
// IOs have a SecretField as value. The token of a good login goes to the
// connection that pressed the button (core/SessionAccess.h), whose live-data
// session alone sends it to its client; no other session, page, log or file
// gets it. The key and users file paths are settings
// of the configuration, read-only for clients; a path without a leading "/"
// lies in the program's folder on the device ("/root"), and every path goes
// through the device-root confinement.
//
// The form's inputs belong to the connection that types into them
// (core/FormInputField.h): a press from a connection logs in with what that
// connection typed, never with another's, and the texts go when it ends. The
// form's own fields hold only what writers that are no connection type (the
// local display).
//
// Threads: a press takes the form's texts on the thread that pressed the
// button (a live-data session, the local display) and hands the login to a
// worker thread of this node, since the password hash takes a long time on
// purpose. A connection has one login at a time: presses while its login
// runs are dropped. From the third failed attempt in a row of one address for
// a user, that address waits before its next attempt for the user is checked
// (a doubling delay up to a minute), so that another address cannot lock the
// user out; from the tenth failure in a row from all addresses together,
// every attempt for the user waits too (a doubling delay up to 8 s), which
// still slows a guessing spread over many addresses. One lock serialises
// logins and checks.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/FormInputField.h"
#include "core/IO.h"
#include "core/PasswordIO.h"
#include "core/SecretField.h"
#include "core/SessionAccess.h"
#include "core/StringIO.h"
#include "std/StringView.h"

extern template class IO<std::string, FormInputField<ValueField<std::string>>>;

class UserAuthorization : public Component {
 public:
  // A text input of the login form.
  using FormTextIO = IO<std::string, FormInputField<ValueField<std::string>>>;

  // One record of the users file; a member that is absent or of another
  // JSON type is unset.
  struct UserRecord {
    std::optional<std::string> user_name;
    std::optional<std::string> email;
    std::optional<std::string> password;
    // Set only for an integer within 32 bits.
    std::optional<std::int32_t> id;
  };

  explicit UserAuthorization(const VTree& tree);
  ~UserAuthorization() override;

  // The press action of "user_authorization_login".
  void login();
  // Replaces the user list by the records of a users-file text; a text that
  // is no JSON object with an array "users" gives an empty list.
  void loadUsers(StringView text);
  const std::vector<UserRecord>& users() const { return users_; }
  // The signed token for the id, or "" when it cannot be made (logged).
  std::string createToken(std::int32_t id);
  // Reads the private key and sets "public_key" to the PEM of its public
  // key; false (logged) when the file is missing or holds no RSA key.
  bool loadKeys();
  // The "id" of a good token under the key; -1 (logged) for anything else.
  int verifyToken(StringView token);
  // The same without the log line: -1 with the reason in `error`.
  int tokenUser(StringView token, std::string& error);
  // The users file holds at least one user record.
  bool hasUsers();
  // A login pressed outside a network connection is running.
  bool loginRunning() const { return local_->loginRunning(); }

  HTML& renderContentHTML(HTML& element) const override;

  StringIO private_key_path;
  StringIO public_key;
  IO<std::string, SecretField> token;
  StringIO users_file_path;
  FormTextIO user_name;
  FormTextIO email;
  PasswordIO password;
  StringIO text_error;
  ButtonIO user_authorization_login;
  // Seconds from issue to expiry of a token.
  IO<int> token_lifetime;

 protected:
  void started() override;

 private:
  struct LoginRequest;
  // On the worker: checks one login and tells its connection.
  void runLogin(LoginRequest& request);
  void workerLoop();
  // Caller holds the lock.
  std::string loginLocked(LoginRequest& request);
  void loadUsersLocked(StringView text);
  bool loadKeysLocked();
  std::string createTokenLocked(std::int32_t id, std::string& error);

  std::mutex mutex_;
  std::vector<UserRecord> users_;
  // Failed attempts in a row and the earliest time (xtime::now_ns) of the
  // next check: by user and address, and by user over all addresses.
  struct Failures {
    unsigned count = 0;
    std::uint64_t not_before_ns = 0;
  };
  std::unordered_map<std::string, Failures> failures_;
  std::unordered_map<std::string, Failures> user_failures_;
  // Presses from no connection (the local display, the program).
  std::shared_ptr<SessionAccess> local_ = std::make_shared<SessionAccess>();

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<std::unique_ptr<LoginRequest>> queue_;
  bool stopping_ = false;
  std::thread worker_;
};
