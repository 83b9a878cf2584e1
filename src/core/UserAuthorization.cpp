/*
 * Checks logins against a users file and issues and verifies RS256 tokens with a private key file.
 * login() copies the typed texts into a request and queues it; one worker thread runs the requests
 * in order, so slow password and key work does not hold up the caller. mutex_ guards the user
 * list, the failure counters and the key operations, and methods ending in Locked expect it to be
 * held. queueMutex_ guards only the queue and the worker's start and stop. Files are read again at
 * each use, so edits apply without a restart.
 */
#include "core/UserAuthorization.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/jwt.h"
#include "std/logging.h"
#include "std/signature.h"
#include "std/xtime.h"

namespace {

NodeFactory::Registration<UserAuthorization> UserAuthorization_registration("user_authorization");

// Users files and keys are small; anything larger (or a FIFO, a device) is
// refused unread rather than blocking or filling the memory.
constexpr std::size_t kUsersFileMaxBytes = 1 << 20;
constexpr std::size_t kKeyFileMaxBytes = 64 << 10;
// Failed logins of one user in a row from one address that are answered
// without a wait, and the longest wait (s).
constexpr unsigned kFreeFailures = 3;
constexpr unsigned kMaxWaitS = 60;
// The same over every address: more free failures, a shorter longest wait,
// so that a third party slows the user's own login by seconds at most.
constexpr unsigned kSpreadFreeFailures = 10;
constexpr unsigned kSpreadMaxWaitS = 8;

// One more failure: from `free` failures in a row, a wait that doubles from
// 1 s up to `max_s`.
void count_failure(unsigned& count, std::uint64_t& not_before_ns, unsigned free, unsigned max_s) {
  // The cap at free + 7 keeps the shift below at 7 or less, so it cannot overflow however long the
  // failures go on. With free = 3 and max_s = 60, failures 1 and 2 set no wait, the 3rd sets 1 s,
  // the 4th 2 s, the 8th 32 s, and from the 9th on it stays at 60 s.
  count = std::min(count + 1, free + 7);
  if (count < free) return;
  const std::uint64_t delay_s = std::min(1u << (count - free), max_s);
  not_before_ns = xtime::now_ns() + delay_s * 1'000'000'000;
}

// The host path of a file setting, or "" when it is refused. A relative
// setting lies in the program's folder on the device.
std::string authorization_file(const std::string& setting) {
  if (setting.empty()) return std::string();
  if (setting[0] == '/') return device::confined(setting);
  return device::confined(device::device_path(filesystem::install_dir()) + "/" + setting);
}

// The file's text; false when it is refused, missing or unreadable.
bool read_authorization_file(const std::string& setting, std::size_t max_bytes, std::string& text) {
  const std::string path = authorization_file(setting);
  std::string error;
  return !path.empty() && filesystem::read_regular_file(path, text, max_bytes, error);
}

// Key texts are wiped once used, so no copy lingers in freed memory.
struct WipedText {
  std::string text;
  // OPENSSL_cleanse is used because a plain memset just before the memory is released may be
  // optimized away.
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

// The private key file's text; false with the reason in `error`.
bool read_private_key(const std::string& setting, WipedText& key, std::string& error) {
  // A refused, missing, oversized or unreadable file gives the same message, which quotes the
  // setting and not the resolved host path.
  if (read_authorization_file(setting, kKeyFileMaxBytes, key.text)) return true;
  error = "Private key file not found. (" + setting + ")";
  return false;
}

// A missing member and one of another type both give nullopt, which differs from a member holding
// an empty text.
std::optional<std::string> authorization_text_member(const nlohmann::json& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Accepts only whole numbers that fit 32 bits: 2147483648, 7.5 and "7" all give nullopt.
std::optional<std::int32_t> authorization_id_member(const nlohmann::json& record) {
  auto it = record.find("id");
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  // Unsigned numbers are tested in their own type first, since one above the signed 64-bit range
  // would turn negative when read as int64.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(value);
  }
  const auto value = it->get<std::int64_t>();
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

VTree form_field(Vertex* owner, const char* name, const char* label, const char* detail) {
  // The look of a text IO.
  return member::tree(owner, name, label, detail)
      .set("icon", "citation")
      .set("placeholder", "Enter user name or email");
}

}  // namespace

UserAuthorization::UserAuthorization(const VTree& tree)
    : Component(tree),
      private_key_path(member::tree(this, "private_key_path", nullptr, "The file path of private key")
                           .set("value", ".ssh/id_rsa")
                           .set("readonly", "true")),
      public_key(VTree(this).set("name", "public_key").set("hidden", "true")),
      token(VTree(this).set("name", "token").set("hidden", "true")),
      users_file_path(member::tree(this, "users_file_path", nullptr, "The file path for users authorization.")
                          .set("value", "config/users_auth.json")
                          .set("readonly", "true")),
      user_name(form_field(this, "user_name", "User Name",
                           "The username or email associate with this user. This field is required")),
      email(form_field(this, "email", "User Email",
                       "The email field is the user's email address. This field is required if their is no "
                       "username.")),
      password(member::tree(this, "password", "Password",
                            "The hashed version of the user's password. This field is one of the valid options for "
                            "validating a user.")
                   .set("placeholder", "Enter your password")),
      text_error(member::tree(this, "text_error", nullptr,
                              "The text error will display if user enter password incorrectly or no email and "
                              "username are entered.")
                     .set("value", "")),
      user_authorization_login(member::tree(this, "user_authorization_login", "Login", "Create Button to login data")
                                   .set("icon", "log-in")
                                   .set("color", "blue")),
      token_lifetime(member::tree(this, "token_lifetime", "Token Lifetime",
                                  "The number of seconds a login token stays valid after the login.")
                         .set("value", "43200")
                         .set("hidden", "true")
                         .set("permissions", "develop")) {
  // These three inputs are tied to the session's form fields, the same ones login() reads back
  // through typed() for a connection.
  user_name.value.belongsTo(SessionAccess::FormInput::user_name);
  email.value.belongsTo(SessionAccess::FormInput::email);
  password.value.belongsTo(SessionAccess::FormInput::password);
  user_authorization_login.get(EVENT_IO_PRESSED).connect([this] { login(); });
}

UserAuthorization::~UserAuthorization() {
  {
    // The flag changes under the lock so that the worker cannot miss it between testing its
    // condition and going to sleep. The join lets a login in progress finish before the members it
    // uses are destroyed.
    std::lock_guard<std::mutex> lock(queueMutex_);
    stopping_ = true;
  }
  queueChanged_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void UserAuthorization::started() {
  Component::started();
  // Only the program's own tree makes the file: trees built elsewhere (tests,
  // tools) leave the device as it is.
  Root* root = Root::Instance.load();
  if (root == nullptr || getRoot() != static_cast<Vertex*>(root)) return;
  const std::string path = authorization_file(users_file_path.value.get());
  if (!path.empty() && !filesystem::exists(path)) filesystem::create_file(path);
}

// Snapshot of one login attempt. It owns its texts, so later typing cannot change a login under
// way, and the shared pointer keeps the session object alive until the worker has reported the
// outcome.
struct UserAuthorization::LoginRequest {
  std::string name;
  std::string mail;
  WipedText password;
  // The connection's address; "" for none.
  std::string address;
  std::shared_ptr<SessionAccess> access;
};

void UserAuthorization::login() {
  std::shared_ptr<SessionAccess> access = SessionAccess::current();
  const bool connection = access != nullptr;
  // A login without a connection uses the node's own local_ access, and its texts come from the
  // node values below.
  if (!connection) access = local_;
  // Turned down when beginLogin() says no. Once it has said yes, the request must reach
  // runLogin(), whose endLogin() is the counterpart.
  if (!access->beginLogin()) return;
  auto request = std::make_unique<LoginRequest>();
  if (connection) {
    // What this connection typed, whatever another typed.
    request->name = access->typed(SessionAccess::FormInput::user_name);
    request->mail = access->typed(SessionAccess::FormInput::email);
    request->password.text = access->typed(SessionAccess::FormInput::password);
    request->address = access->peer();
  } else {
    request->name = user_name.value.get();
    request->mail = email.value.get();
    // The text is handed to a callback, so it is copied straight into the wiped storage without a
    // plain temporary string here.
    password.value.read([&request](const std::string& text) {
      request->password.text = text;
      return true;
    });
  }
  request->access = std::move(access);
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // The worker starts with the first login. Testing and starting under the lock keeps two
    // simultaneous first logins from creating two threads.
    if (!worker_.joinable()) worker_ = std::thread([this] { workerLoop(); });
    queue_.push_back(std::move(request));
  }
  queueChanged_.notify_one();
}

void UserAuthorization::workerLoop() {
  for (;;) {
    std::unique_ptr<LoginRequest> request;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queueChanged_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping takes precedence over waiting requests: those still queued are dropped without
      // being run.
      if (stopping_) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the queue lock, so further logins can be queued meanwhile.
    runLogin(*request);
  }
}

void UserAuthorization::runLogin(LoginRequest& request) {
  text_error.value.set("");
  std::string message;
  {
    // The lock covers only the check itself. It is released before text_error is set, so code
    // reacting to that text may call methods that take mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    message = loginLocked(request);
  }
  text_error.value.set(message);
  // Last: a client that waits for the end of its login finds its outcome.
  request.access->endLogin();
}

// Returns the message to show, or an empty text on success. The first record whose name or email
// matches decides; later records are not tried.
std::string UserAuthorization::loginLocked(LoginRequest& request) {
  if (request.name.empty() && request.mail.empty()) return "Please enter your user name or email";
  if (request.password.text.empty()) return "Please enter your password";
  std::string text;
  // An unreadable file counts as an empty one, which leaves no users, so the login ends with the
  // invalid-name message.
  if (!read_authorization_file(users_file_path.value.get(), kUsersFileMaxBytes, text)) text.clear();
  loadUsersLocked(text);
  for (const UserRecord& record : users_) {
    // A record's absent name or email equals no typed text, not even an empty one, so a blank form
    // field does not match a record lacking that member.
    if (record.user_name != request.name && record.email != request.mail) continue;
    const std::string who = record.user_name.value_or(record.email.value_or(""));
    // One counter belongs to the user at this address and one to the user over all addresses. Both
    // are created only after a record matched, so unknown names add no entries.
    const std::string key = who + '\n' + request.address;
    Failures& failures = failures_[key];
    Failures& spread = user_failures_[who];
    const std::uint64_t now = xtime::now_ns();
    // The later of the two limits applies. An attempt made before it is refused even with the
    // right password, but it is not counted as another failure.
    const std::uint64_t not_before = std::max(failures.not_before_ns, spread.not_before_ns);
    if (now < not_before) {
      // Rounded up to whole seconds: with 1.2 s left the message says 2 s, and it does not say 0.
      const std::uint64_t wait_s = (not_before - now + 999'999'999) / 1'000'000'000;
      LOG("Login of '", who, "' refused: too soon after a failed attempt");
      return "Too many failed attempts: try again in " + std::to_string(wait_s) + " s";
    }
    // A password that is not in the stored form is never compared, and the failure counters stay
    // untouched. The visitor sees the same message as for a wrong password; only the log tells the
    // cases apart.
    if (!record.password || !password::is_stored_form(*record.password)) {
      LOG("Error: ", "The password of user '", who, "' is not in the stored form; the login is refused");
      return "Password is invalid";
    }
    if (!password::verify(*record.password, request.password.text)) {
      // Guessing gets slow, a typing error costs nothing.
      count_failure(failures.count, failures.not_before_ns, kFreeFailures, kMaxWaitS);
      count_failure(spread.count, spread.not_before_ns, kSpreadFreeFailures, kSpreadMaxWaitS);
      LOG("Login of '", who, "' refused: wrong password");
      return "Password is invalid";
    }
    // The right password clears both counters, even if issuing the token fails afterwards. The
    // references failures and spread are invalid from here on.
    failures_.erase(key);
    user_failures_.erase(who);
    std::string error;
    std::string signed_token;
    // The id goes into the token, so a record without a usable one cannot log in even with the
    // right password.
    if (!record.id)
      error = "The user's record has no integer \"id\"";
    else
      signed_token = createTokenLocked(*record.id, error);
    if (signed_token.empty()) {
      LOG("Error: ", "Login token not issued: ", error);
      return "Login failed";
    }
    // The node takes its value before the next line moves the string away; swapping the two would
    // leave nothing reliable to store.
    token.value.set(signed_token);
    request.access->present(std::move(signed_token));
    LOG("Login success!");
    return "";
  }
  return "User name or email is invalid";
}

void UserAuthorization::loadUsers(StringView text) {
  std::lock_guard<std::mutex> lock(mutex_);
  loadUsersLocked(text);
}

// Replaces the whole list and expects mutex_ to be held. The old list is cleared first, so text
// that is malformed or has no "users" array leaves no users at all.
void UserAuthorization::loadUsersLocked(StringView text) {
  users_.clear();
  // The last argument turns exceptions off: malformed text gives a discarded value, which is not
  // an object.
  const nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!document.is_object()) return;
  auto list = document.find("users");
  if (list == document.end() || !list->is_array()) return;
  users_.reserve(list->size());
  for (const nlohmann::json& element : *list) {
    UserRecord record;
    if (element.is_object()) {
      record.user_name = authorization_text_member(element, "user_name");
      record.email = authorization_text_member(element, "email");
      record.password = authorization_text_member(element, "password");
      record.id = authorization_id_member(element);
    }
    // An element that is not an object still adds a record, but an empty one that matches no
    // login.
    users_.push_back(std::move(record));
  }
}

std::string UserAuthorization::createToken(std::int32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string error;
  std::string result = createTokenLocked(id, error);
  if (result.empty()) LOG("Error: ", "Login token not issued: ", error);
  return result;
}

// Returns an empty text with the reason in error when the key cannot be read or signing fails. The
// key is read for each token, so a replaced key file is used from the next login on.
std::string UserAuthorization::createTokenLocked(std::int32_t id, std::string& error) {
  WipedText key;
  if (!read_private_key(private_key_path.value.get(), key, error)) return std::string();
  timespec now{};
  xtime::realtime(now);
  const std::int64_t issued = now.tv_sec;
  // Times are in whole seconds of the real-time clock. With the default lifetime, a token issued
  // at 1000 expires at 44200, twelve hours later.
  const nlohmann::json claims = {{"id", static_cast<std::int64_t>(id)},
                                 {"iat", issued},
                                 {"exp", issued + static_cast<std::int64_t>(token_lifetime.value.get())}};
  std::string result;
  if (!jwt::sign_rs256(claims.dump(), key.text, result, error)) return std::string();
  return result;
}

bool UserAuthorization::loadKeys() {
  std::lock_guard<std::mutex> lock(mutex_);
  return loadKeysLocked();
}

// The public key is derived from the private key file, so no separate public key file has to be
// kept in step. On failure public_key keeps its previous value.
bool UserAuthorization::loadKeysLocked() {
  WipedText key;
  std::string error;
  std::string pem;
  if (read_private_key(private_key_path.value.get(), key, error)) pem = signature::rsa_public_key(key.text, error);
  if (pem.empty()) {
    LOG("Error: ", error);
    return false;
  }
  public_key.value.set(pem);
  return true;
}

int UserAuthorization::verifyToken(StringView text) {
  std::string error;
  const int id = tokenUser(text, error);
  if (id < 0) LOG("Error: ", error);
  return id;
}

// Returns the user id from the token, or -1 with the reason in error. The public key is derived
// again at each call, so tokens signed with a replaced key stop being accepted at once.
int UserAuthorization::tokenUser(StringView text, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  WipedText key;
  std::string pem;
  if (read_private_key(private_key_path.value.get(), key, error)) pem = signature::rsa_public_key(key.text, error);
  if (pem.empty()) return -1;
  // Written only when it differs, so verifying a token does not rewrite an unchanged key.
  if (public_key.value.get() != pem) public_key.value.set(pem);
  timespec now{};
  xtime::realtime(now);
  std::string claims_text;
  if (!jwt::verify_rs256(text, pem, now.tv_sec, claims_text, error)) return -1;
  // The claims are parsed only after the token passed verification. Claims that are no object, or
  // whose id is not a 32-bit integer, end in the error below.
  const std::optional<std::int32_t> id = authorization_id_member(nlohmann::json::parse(claims_text, nullptr, false));
  if (!id) {
    error = "Token has no integer \"id\" claim";
    return -1;
  }
  return *id;
}

// Looks at the file and not at the loaded list, so it works before the first login and needs no
// lock. An entry of any kind in the array counts, even one that could not log in.
bool UserAuthorization::hasUsers() {
  std::string text;
  if (!read_authorization_file(users_file_path.value.get(), kUsersFileMaxBytes, text)) return false;
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return false;
  auto list = document.find("users");
  return list != document.end() && list->is_array() && !list->empty();
}

HTML& UserAuthorization::renderContentHTML(HTML& element) const {
  HTML& fieldset = element.addFieldset("", "User Authorization");
  // The casts give the three fields one common pointer type, which the braced list needs.
  for (const IOBase* io : {static_cast<const IOBase*>(&user_name), static_cast<const IOBase*>(&email),
                           static_cast<const IOBase*>(&password)})
    io->renderPreviewHTML(fieldset).addClass("bp5-inline");
  user_authorization_login.renderPreviewHTML(fieldset).setAttribute(
      "style", "margin-top: 1rem; width: 40%; align-self: center");
  return element;
}
