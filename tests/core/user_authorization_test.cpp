// Login of browser users: the form's messages, the users file and its stored
// password forms, RS256 tokens checked by an outside verifier and by
// verifyToken, the key file, confinement of the file settings, and secrets
// that leave the process on no path. Keys are made at run time.

#include "core/UserAuthorization.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/Users.h"
#include "core/api/HTMLAPI.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "formats/FormatXML.h"
#include "formats/HTML.h"
#include "std/base64.h"
#include "std/jwt.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SigningKey.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

// Few iterations keep the tests fast; the form carries its count.
constexpr int kTestIterations = 1000;

// Builds one record of the users file as JSON text. A null name, mail or id leaves its key out
// altogether, which is how the tests get incomplete records; the password is always written.
std::string login_record(const char* name, const char* mail, const std::string& stored, const char* id) {
  nlohmann::json record = {{"password", stored}};
  if (name) record["user_name"] = name;
  if (mail) record["email"] = mail;
  // The id is given as JSON text, so that a test can choose its type: "7" becomes a number, and
  // "\"1\"" becomes a string that the login must not accept as an id.
  if (id) record["id"] = nlohmann::json::parse(id);
  return record.dump();
}

// Gives the real time in whole seconds, the unit of the tokens' time claims. The tests use it as a
// bound for "iat" and to build claims in the past or the future.
std::int64_t login_now() {
  timespec now{};
  xtime::realtime(now);
  return now.tv_sec;
}

// Keeps just the messages that start with "Error: " and ends each with a newline. Counting
// newlines thus counts errors, and a match at position 0 means the first error.
std::string login_error_lines(test::CapturedOutput& output) {
  std::string errors;
  for (const std::string& line : output.messages())
    if (line.rfind("Error: ", 0) == 0) errors += line + "\n";
  return errors;
}

// Each test gets a fresh device directory with a key file and a users file, and a tree whose admin
// node holds the authorization under test. The two RSA keys are shared by the suite: the first is
// the device's key, the second stands for a stranger's.
class UserAuthorizationTest : public test::ClockedTest {
 protected:
  // The keys are made once for all tests, since generating RSA keys is slow. No test may change
  // them, as every later test uses the same objects.
  static void SetUpTestSuite() {
    key = new test::SigningKey("RSA");
    other_key = new test::SigningKey("RSA");
  }
  static void TearDownTestSuite() {
    delete key;
    delete other_key;
  }

  void SetUp() override {
    ClockedTest::SetUp();
    device.write("/root/.ssh/id_rsa", key->privatePem());
    // Two records share the name "ann" but differ in mail, password and id, so the id in a token
    // tells which of them decided. With "bob" the file holds three users.
    writeUsers("{\"users\": [" + login_record("ann", "ann@lab.org", password::stored_form("annpass", kTestIterations), "7") +
               "," + login_record("ann", "ann2@lab.org", password::stored_form("other", kTestIterations), "8") + "," +
               login_record("bob", "bob@lab.org", password::stored_form("bobpass", kTestIterations), "9") + "]}");
    root = std::make_unique<test::TestRoot>();
    root->init();
  }
  void TearDown() override {
    // The tree goes first, while the test clock of the base class and the device directory are
    // both still in place.
    root.reset();
    ClockedTest::TearDown();
  }

  // The reference points into the current tree and is dead once TearDown has reset it.
  UserAuthorization& auth() { return root->admin.authorization; }
  void writeUsers(const std::string& text) { device.write("/root/config/users_auth.json", text); }
  // Writes the node's own fields, as the local display would. Texts that arrive through a session
  // take another way and do not end up here.
  void fill(const char* name, const char* mail, const char* pass) {
    auth().user_name.value.set(name);
    auth().email.value.set(mail);
    auth().password.value.set(pass);
  }
  // Presses the login and waits for its end on the login's worker.
  void press() {
    // set() only starts the login, so results are not there until the worker has finished. On a
    // timeout the ASSERT leaves press() alone: the test is marked as failed, but the caller goes
    // on.
    auth().user_authorization_login.value.set(true);
    ASSERT_TRUE(test::wait_until([this] { return !auth().loginRunning(); }, std::chrono::seconds(30)));
  }

  static test::SigningKey* key;
  static test::SigningKey* other_key;
  // Declared before the tree, so the directory outlives it even when TearDown did not run.
  test::DeviceRoot device;
  std::unique_ptr<test::TestRoot> root;
};

test::SigningKey* UserAuthorizationTest::key = nullptr;
test::SigningKey* UserAuthorizationTest::other_key = nullptr;

TEST_F(UserAuthorizationTest, FormMessagesAndTheRecordThatDecides) {
  const struct Case {
    const char* name;
    const char* mail;
    const char* pass;
    const char* users;  // null: the fixture's file
    const char* message;
    int id;  // the token's id on success, else -1
  } cases[] = {
      {"", "", "annpass", nullptr, "Please enter your user name or email", -1},
      {"ann", "", "", nullptr, "Please enter your password", -1},
      {"ann", "", "annpass", R"({"users": []})", "User name or email is invalid", -1},
      {"ann", "", "annpass", "", "User name or email is invalid", -1},
      {"ann", "", "annpass", "{\"users\": [", "User name or email is invalid", -1},
      {"ann", "", "annpass", R"({"users": {}})", "User name or email is invalid", -1},
      {"nobody", "nobody@lab.org", "annpass", nullptr, "User name or email is invalid", -1},
      // The first "ann" decides, though the second holds "other".
      {"ann", "", "other", nullptr, "Password is invalid", -1},
      {"ann", "", "annpass", nullptr, "", 7},
      {"nobody", "bob@lab.org", "bobpass", nullptr, "", 9},
      {"Ann", "", "annpass", nullptr, "User name or email is invalid", -1},
  };
  // The cases overwrite the users file, so its text is kept here and written back for every case
  // that has no file of its own.
  const std::string fixture_users = device.read("/root/config/users_auth.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.mail + "/" + c.pass);
    writeUsers(c.users ? c.users : fixture_users);
    // The token is emptied because a failed login leaves the last one in place. Without this, a
    // case that fails after a success would still show the earlier token.
    auth().token.value.set("");
    fill(c.name, c.mail, c.pass);
    test::CapturedOutput output;
    press();
    EXPECT_EQ(auth().text_error.value.get(), c.message);
    EXPECT_EQ(output.contains("Login success!"), c.id >= 0);
    // Reading the id back through verifyToken shows which record was used: 7 is the first "ann",
    // and 9 is "bob", found by mail although the name given with it is unknown.
    if (c.id >= 0) EXPECT_EQ(auth().verifyToken(auth().token.value.get()), c.id);
    else EXPECT_EQ(auth().token.value.get(), "");
  }

  // An empty form reads no file: the list of the last login stays.
  writeUsers("");
  fill("ann", "", "annpass");
  press();
  // The list is filled by hand while the file on disk is still empty. A press that read the file
  // would leave 0 users here instead of 3.
  auth().loadUsers(fixture_users);
  ASSERT_EQ(auth().users().size(), 3u);
  fill("", "", "annpass");
  press();
  EXPECT_EQ(auth().users().size(), 3u);
  // A failed login keeps the last token.
  fill("bob", "", "bobpass");
  writeUsers(fixture_users);
  press();
  const std::string token = auth().token.value.get();
  // The name is right and the password wrong, so this attempt gets as far as the password check
  // and must still leave the token alone.
  fill("bob", "", "wrong");
  press();
  EXPECT_EQ(auth().token.value.get(), token);
}

TEST_F(UserAuthorizationTest, UsersFileRecords) {
  // 2147483648 is one more than a 32-bit signed integer can hold, while -2147483648 is the lowest
  // value that fits. A field of the wrong type, such as the number given as an email, counts as
  // missing and does not spoil the rest of its record.
  auth().loadUsers(R"({"users": [{"user_name": "a", "email": 5, "id": 2147483648},
                                 {"user_name": "b", "id": -2147483648, "password": "x"},
                                 "not an object", {"id": 3.5}], "other": 1})");
  const auto& users = auth().users();
  // The entry that is no object keeps its place as a record without fields, so the positions in
  // the list match those in the file.
  ASSERT_EQ(users.size(), 4u);
  EXPECT_EQ(users[0].user_name, "a");
  EXPECT_FALSE(users[0].email);
  EXPECT_FALSE(users[0].id);  // beyond 32 bits
  EXPECT_EQ(users[1].id, -2147483648);
  EXPECT_EQ(users[1].password, "x");
  EXPECT_FALSE(users[2].user_name);
  EXPECT_FALSE(users[3].id);
  // Four users are still loaded when the first of these texts comes in. Text that yields no list
  // clears the old one, so nobody from an earlier file stays known.
  for (const char* text : {"", "[]", "{\"users\": 1}", "{", "null"}) {
    auth().loadUsers(text);
    EXPECT_TRUE(auth().users().empty()) << text;
  }
}

// A password in another form, a record without an integer id and a file
// that holds no RSA key each refuse the login with one error line that
// names no secret.
TEST_F(UserAuthorizationTest, RecordsThatCannotLogIn) {
  const std::string stored = password::stored_form("pw", kTestIterations);
  // In the first two cases the login stops at the password. In the other three the password is
  // right and the failure comes later, when the token is to be issued, which is why the message
  // differs.
  const struct Case {
    std::string users;
    const char* key;  // null: the fixture's key
    const char* message;
    const char* logged;
  } cases[] = {
      {"{\"users\": [" + login_record("carl", nullptr, "pw", "1") + "]}", nullptr, "Password is invalid",
       "Error: The password of user 'carl' is not in the stored form; the login is refused"},
      {"{\"users\": [" + login_record("carl", nullptr, "pbkdf2-sha256$0$AAAA$AAAA", "1") + "]}", nullptr,
       "Password is invalid", "Error: The password of user 'carl' is not in the stored form; the login is refused"},
      {"{\"users\": [" + login_record("carl", nullptr, stored, nullptr) + "]}", nullptr, "Login failed",
       "Error: Login token not issued: The user's record has no integer \"id\""},
      {"{\"users\": [" + login_record("carl", nullptr, stored, "\"1\"") + "]}", nullptr, "Login failed",
       "Error: Login token not issued: The user's record has no integer \"id\""},
      {"{\"users\": [" + login_record("carl", nullptr, stored, "1") + "]}", "not a key", "Login failed",
       "Error: Login token not issued: Private key is not readable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.users);
    writeUsers(c.users);
    // The key file is written anew for each case, so a case with a broken key cannot affect
    // another one.
    device.write("/root/.ssh/id_rsa", c.key ? c.key : key->privatePem());
    fill("carl", "", "pw");
    test::CapturedOutput output;
    press();
    EXPECT_EQ(auth().text_error.value.get(), c.message);
    // No case here ever succeeds, so the token must never have been set at all, not even to an
    // empty text.
    EXPECT_TRUE(auth().token.isUnset());
    const std::string errors = login_error_lines(output);
    // The expected text has to start the first error line, and the count below makes sure that it
    // is also the last. A second line could give away more than the first.
    EXPECT_EQ(errors.find(c.logged), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    // The password is searched for with its quotes, as the users file writes it, so a log line
    // that echoes the record would be caught.
    EXPECT_EQ(output.text().find("\"pw\""), std::string::npos);
  }
}

TEST_F(UserAuthorizationTest, TokenIsRS256ThatAnOutsideVerifierAccepts) {
  fill("bob", "", "bobpass");
  int changes = 0;
  // Counting starts before the press. One login must announce the token once, with no clearing of
  // the field in between.
  auto keep = auth().token.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  const std::int64_t before = login_now();
  press();
  const std::string token = auth().token.value.get();
  EXPECT_EQ(changes, 1);
  // The two dots split the token into header, claims and signature. The check for a third dot
  // below makes sure that nothing follows the signature.
  const std::size_t first = token.find('.');
  const std::size_t second = token.find('.', first + 1);
  ASSERT_NE(second, std::string::npos);
  ASSERT_EQ(token.find('.', second + 1), std::string::npos);
  // These are the characters of base64url and the dot. Padding with "=" would be found here too.
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
            std::string::npos);
  std::string header, claims, signature;
  ASSERT_TRUE(base64::decode(token.substr(0, first), header, base64::Alphabet::Url));
  ASSERT_TRUE(base64::decode(token.substr(first + 1, second - first - 1), claims, base64::Alphabet::Url));
  ASSERT_TRUE(base64::decode(token.substr(second + 1), signature, base64::Alphabet::Url));
  // Both sides are parsed before the comparison, so neither the order of the keys nor spaces
  // matter.
  EXPECT_EQ(nlohmann::json::parse(header), nlohmann::json::parse(R"({"alg":"RS256","typ":"JWT"})"));
  const nlohmann::json payload = nlohmann::json::parse(claims);
  // Exactly id, iat and exp are allowed. Anyone who holds a token can read its claims, so a name
  // or a mail address must not be added unnoticed.
  EXPECT_EQ(payload.size(), 3u) << claims;
  EXPECT_EQ(payload.at("id"), 9);
  const std::int64_t iat = payload.at("iat").get<std::int64_t>();
  // The time of issue must lie between the clock before the press and the clock now. Both bounds
  // are inclusive, since all of this may happen within one second.
  EXPECT_GE(iat, before);
  EXPECT_LE(iat, login_now());
  // 43200 seconds are 12 hours, the lifetime while the setting is untouched.
  EXPECT_EQ(payload.at("exp").get<std::int64_t>() - iat, 43200);

  // What is signed is the header and the claims with the dot between them, so the text ends just
  // before the second dot. write() returns the file's path on the host, which the openssl process
  // needs.
  const std::string data = device.write("/tmp/token_data", token.substr(0, second));
  const std::string sig = device.write("/tmp/token_sig", signature);
  const std::string pub = device.write("/tmp/token_pub.pem", key->publicPem());
  const std::string other = device.write("/tmp/other_pub.pem", other_key->publicPem());
  // openssl ends with 0 when the signature matches and with 1 when it does not. The run with the
  // stranger's key shows that the check can fail at all.
  for (const auto& [pem, expected] : {std::pair{pub, 0}, std::pair{other, 1}}) {
    test::ChildProcess openssl("/usr/bin/openssl", {"dgst", "-sha256", "-verify", pem, "-signature", sig, data},
                               device.dir());
    EXPECT_EQ(openssl.wait(), expected) << openssl.out() << openssl.err();
  }

  // The lifetime is a setting.
  auth().token_lifetime.value.set(60);
  // The setting is read when a token is issued, so the new lifetime holds from the next login on
  // without a restart.
  press();
  std::string later;
  const std::string second_token = auth().token.value.get();
  const std::size_t dot = second_token.find('.');
  // The claims run from behind the first dot up to the second: the length is the second position
  // less the first, less 1 for the dot itself.
  ASSERT_TRUE(base64::decode(second_token.substr(dot + 1, second_token.find('.', dot + 1) - dot - 1), later,
                             base64::Alphabet::Url));
  const nlohmann::json later_claims = nlohmann::json::parse(later);
  EXPECT_EQ(later_claims.at("exp").get<std::int64_t>() - later_claims.at("iat").get<std::int64_t>(), 60);
}

TEST_F(UserAuthorizationTest, VerifyTokenAcceptsOnlyGoodRS256Tokens) {
  const std::int64_t now = login_now();
  // Signs claims directly, without a login, so that the cases can hold claims createToken would
  // not issue, such as a text for an id or a missing expiry.
  auto signed_with = [](const test::SigningKey& signer, const nlohmann::json& claims) {
    std::string token, error;
    EXPECT_TRUE(jwt::sign_rs256(claims.dump(), signer.privatePem(), token, error)) << error;
    return token;
  };
  auto url = [](const std::string& text) { return base64::encode(text, base64::Alphabet::Url); };
  const nlohmann::json good = {{"id", 42}, {"iat", now}, {"exp", now + 600}};
  const std::string token = signed_with(*key, good);
  EXPECT_EQ(auth().verifyToken(token), 42);
  // The fixture writes only the private key file, so the public key shown here has to be derived
  // from that.
  EXPECT_EQ(auth().public_key.value.get(), key->publicPem());

  const std::size_t first = token.find('.');
  const std::size_t second = token.find('.', first + 1);
  const std::string body = token.substr(first + 1, second - first - 1);
  // The id becomes 43 while the header and the signature stay as they were. The first piece ends
  // with the first dot and the last piece starts with the second, so the token is still well
  // formed and only the signature can give it away.
  const std::string altered = token.substr(0, first + 1) + url(R"({"id":43,"iat":)" + std::to_string(now) +
                                                               R"(,"exp":)" + std::to_string(now + 600) + "}") +
                              token.substr(second);
  // Each token has one thing wrong, and the error must name that very thing; a refusal for some
  // other reason would hide a check that no longer works. The times lie at least 100 seconds from
  // now, so a slow run does not turn one case into another.
  const struct Case {
    const char* what;
    std::string token;
    const char* error;
  } cases[] = {
      {"another key", signed_with(*other_key, good), "Error: Signature does not match"},
      {"altered payload", altered, "Error: Signature does not match"},
      {"expired", signed_with(*key, {{"id", 42}, {"iat", now - 700}, {"exp", now - 100}}), "Error: Token has expired"},
      {"not yet valid", signed_with(*key, {{"id", 42}, {"nbf", now + 600}, {"exp", now + 1200}}), "Error: Token is not valid yet"},
      {"text expiry", signed_with(*key, {{"id", 42}, {"exp", "never"}}), "Error: Token claim \"exp\" is not a number"},
      // A token without an expiry would be good for ever.
      {"no expiry", signed_with(*key, {{"id", 5}}), "Error: Token has no \"exp\" claim"},
      {"no expiry, issued", signed_with(*key, {{"id", 5}, {"iat", now}}), "Error: Token has no \"exp\" claim"},
      {"alg none", url(R"({"alg":"none","typ":"JWT"})") + "." + body + ".", "Error: Token algorithm is not RS256"},
      {"HS256", url(R"({"alg":"HS256","typ":"JWT"})") + "." + body + "." + url("mac"),
       "Error: Token algorithm is not RS256"},
      {"RS256 header, no signature", token.substr(0, second + 1), "Error: Token signature is not base64url"},
      {"no id", signed_with(*key, {{"iat", now}, {"exp", now + 600}}), "Error: Token has no integer \"id\" claim"},
      {"text id", signed_with(*key, {{"id", "42"}, {"exp", now + 600}}), "Error: Token has no integer \"id\" claim"},
      {"two parts", token.substr(0, second), "Error: Token does not have three parts"},
      {"four parts", token + ".x", "Error: Token does not have three parts"},
      {"header not JSON", url("{") + token.substr(first), "Error: Token header is not a JSON object"},
  };
  for (const Case& c : cases) {
    test::CapturedOutput output;
    // -1 stands for every refusal, so callers must test for it before they use the result as an
    // id.
    EXPECT_EQ(auth().verifyToken(c.token), -1) << c.what;
    const std::string errors = login_error_lines(output);
    // rfind with position 0 matches only at the start, so this compares the beginning of the first
    // error line.
    EXPECT_EQ(errors.rfind(c.error, 0), 0u) << c.what << ": " << errors;
  }
}

TEST_F(UserAuthorizationTest, KeyFileMissingOrNoRSAKey) {
  std::remove(device.path("/root/.ssh/id_rsa").c_str());
  {
    test::CapturedOutput output;
    EXPECT_FALSE(auth().loadKeys());
    EXPECT_EQ(auth().verifyToken("a.b.c"), -1);
    // loadKeys reports the missing file once, and verifyToken, having no key, tries the file again
    // and reports it a second time. The malformed token "a.b.c" gets no message of its own,
    // because the key comes first.
    EXPECT_EQ(output.messages(), (std::vector<std::string>{"Error: Private key file not found. (.ssh/id_rsa)",
                                                           "Error: Private key file not found. (.ssh/id_rsa)"}));
  }
  EXPECT_TRUE(auth().public_key.isUnset());
  // Without a key the result is an empty text, which callers have to treat as a failure.
  EXPECT_EQ(auth().createToken(1), "");

  // An EC key is a well-formed private key of the wrong kind. It must be told apart from a file
  // that is no key at all, which gives "Private key is not readable" in the test of records that
  // cannot log in.
  test::SigningKey ec("EC");
  device.write("/root/.ssh/id_rsa", ec.privatePem());
  test::CapturedOutput output;
  EXPECT_FALSE(auth().loadKeys());
  EXPECT_EQ(login_error_lines(output), "Error: Private key is not an RSA key\n");
}

// The file settings are the configuration's: clients cannot write them, and
// what the configuration names stays under the device root.
TEST_F(UserAuthorizationTest, FileSettingsAreConfinedAndReadOnlyForClients) {
  EXPECT_FALSE(auth().private_key_path.isWritable());
  EXPECT_FALSE(auth().users_file_path.isWritable());
  // The form's own fields stay writable, so the two settings are not read-only merely because the
  // whole node is.
  EXPECT_TRUE(auth().user_name.isWritable());

  const std::string users = device.read("/root/config/users_auth.json");
  for (const std::string& escape : device.escapes("users.json")) {
    SCOPED_TRACE(escape);
    // A valid users file really exists behind the link, so the login would succeed if the path
    // were followed. The failure thus comes from the refusal and not from a missing file.
    device.write("/root/config/link_out/users.json", users);  // the link leads outside
    auth().users_file_path.value.set(escape);
    fill("ann", "", "annpass");
    test::CapturedOutput output;
    press();
    EXPECT_EQ(auth().text_error.value.get(), "User name or email is invalid");
    // The form shows the same message as for an unknown user. Only the log tells that the path was
    // the reason.
    EXPECT_NE(login_error_lines(output).find("Path refused"), std::string::npos);
  }
  // An absolute device path inside the root is taken.
  device.write("/root/elsewhere/users.json", users);
  auth().users_file_path.value.set("/root/elsewhere/users.json");
  // The form still holds "ann" and her password from the loop above, so only the path has changed
  // since the last refusal.
  press();
  EXPECT_EQ(auth().text_error.value.get(), "");
}

// Neither the password nor the token reaches the log, the node's page, a
// live-data session subscribed to every field of the node, or the node's
// written forms.
TEST_F(UserAuthorizationTest, PasswordAndTokenLeaveTheProcessOnNoPath) {
  std::string subscribe = R"({"event":"subscribe","data":{)";
  bool first = true;
  // Collects the path of every field below the node into one message of the form
  // {"a":false,"b":false}. The flag puts a comma before every entry but the first. A field added
  // to the node later is covered without a change here.
  auth().forEachChildRecursive<FieldBase>([&](const FieldBase* field) {
    subscribe += (first ? "\"" : ",\"") + field->getPath() + "\":false";
    first = false;
  });
  subscribe += "}}";
  JSONSubscriptionSession session;
  std::string sent;
  // Everything the session would send to its client is collected in this text.
  session.writer_lambda = [&](StringView text, bool) { sent += text.str(); };
  session.parseIncomingMessage(subscribe);
  // Makes sure that the subscriptions were taken. With none of them, the searches in the sent text
  // would pass without having checked anything.
  ASSERT_GT(session.fieldSubscriptionCount(), 10u);

  // The capture starts before the login, so the log of the whole attempt is searched.
  test::CapturedOutput output;
  fill("bob", "", "bobpass");
  press();
  const std::string token = auth().token.value.get();
  ASSERT_FALSE(token.empty());
  // The "get" makes the session send what has changed, so the login's changes have had their
  // chance to go out before the text is searched.
  session.parseIncomingMessage(R"({"event":"get","data":{}})");
  // Not this session's login: it hears nothing of a token.
  EXPECT_EQ(sent.find(auth().token.value.getPath()), std::string::npos) << sent;

  std::string page;
  HTMLAPI().generate(&auth(), page);
  // A title that must be there shows that the page was really rendered and that the search for
  // secrets does not run over an empty text. The check of the log for "Login success!" has the
  // same purpose.
  EXPECT_NE(page.find("User Authorization"), std::string::npos);
  std::string xml;
  FormatXML(auth()).print(xml);
  const std::string log = output.text();
  EXPECT_NE(log.find("Login success!"), std::string::npos);
  // The search uses the signature alone, the part that makes the token usable and differs from
  // token to token. This also finds a token that was written only in part.
  const std::string signature = token.substr(token.rfind('.') + 1);
  for (const auto& [where, text] : {std::pair<const char*, const std::string&>{"log", log}, {"page", page},
                                    {"session", sent}, {"xml", xml}, {"json", auth().toJSON()}}) {
    EXPECT_EQ(text.find("bobpass"), std::string::npos) << where;
    EXPECT_EQ(text.find(signature), std::string::npos) << where;
  }
}

// A login pressed through a live-data session runs on the login's worker;
// its token goes to that session alone, which sends it to its client once.
TEST_F(UserAuthorizationTest, TheTokenGoesToTheSessionThatLoggedIn) {
  const std::string token_path = auth().token.value.getPath();
  // Both sessions subscribe to the same field, so the only difference between them is which one
  // logs in.
  const std::string subscribe = R"({"event":"subscribe","data":{")" + token_path + R"(":false}})";
  JSONSubscriptionSession user, other;
  std::string user_sent, other_sent;
  user.writer_lambda = [&](StringView text, bool) { user_sent += text.str(); };
  other.writer_lambda = [&](StringView text, bool) { other_sent += text.str(); };
  user.parseIncomingMessage(subscribe);
  other.parseIncomingMessage(subscribe);
  user.parseIncomingMessage(
      R"({"event":"set","data":{"/admin/authorization/user_name/value":"bob","/admin/authorization/password/value":"bobpass"}})");
  test::CapturedOutput output;
  user.parseIncomingMessage(R"({"event":"set","data":{"/admin/authorization/user_authorization_login/value":true}})");
  // The wait asks the session whether its login is still running. The token below is read from
  // there too, because it belongs to the session.
  ASSERT_TRUE(test::wait_until([&] { return !user.access()->loginRunning(); }, std::chrono::seconds(30)));
  const std::string token = user.access()->token();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(auth().verifyToken(token), 9);
  EXPECT_TRUE(other.access()->token().empty());

  // Both sessions are asked for their updates after the login, so the other one's silence is not
  // just a matter of nothing having been sent yet.
  user.parseIncomingMessage(R"({"event":"get","data":{}})");
  other.parseIncomingMessage(R"({"event":"get","data":{}})");
  // An update writes a field as its path, followed by a list whose first entry starts with the
  // value. The token must therefore stand directly behind its path.
  EXPECT_NE(user_sent.find("\"" + token_path + "\":[[\"" + token + "\","), std::string::npos) << user_sent;
  EXPECT_EQ(other_sent.find(token), std::string::npos) << other_sent;
  EXPECT_EQ(output.text().find(token), std::string::npos);
  // Once: the next update does not repeat it.
  user_sent.clear();
  user.parseIncomingMessage(R"({"event":"get","data":{}})");
  EXPECT_EQ(user_sent.find(token), std::string::npos) << user_sent;
}

// From the third failure in a row a user must wait; others are not slowed.
TEST_F(UserAuthorizationTest, FailedAttemptsSlowThatUser) {
  // Each of the three failures is still answered as a wrong password. The wait starts after the
  // third, so it is the fourth attempt that is refused.
  for (int attempt = 0; attempt < 3; ++attempt) {
    fill("bob", "", "wrong");
    press();
    EXPECT_EQ(auth().text_error.value.get(), "Password is invalid") << attempt;
  }
  // The password is right this time. It must be turned away all the same, or a guesser would learn
  // from the answer that the guess was good.
  fill("bob", "", "bobpass");
  press();
  EXPECT_EQ(auth().text_error.value.get(), "Too many failed attempts: try again in 1 s");
  fill("ann", "", "annpass");
  press();
  EXPECT_EQ(auth().text_error.value.get(), "");
  // After the wait the right password logs in, and the count starts again.
  ASSERT_TRUE(test::wait_until(
      [&] {
        // Each poll is a complete login with the right password, so the attempt that ends the loop
        // is itself the login that succeeds. The limit of 10 seconds leaves room beyond the
        // announced wait of 1 second.
        fill("bob", "", "bobpass");
        press();
        return auth().text_error.value.get().empty();
      },
      std::chrono::seconds(10)));
  // A single failure followed at once by a success shows that the count began again. Had it gone
  // on from three, the next press would be told to wait.
  fill("bob", "", "wrong");
  press();
  EXPECT_EQ(auth().text_error.value.get(), "Password is invalid");
  fill("bob", "", "bobpass");
  press();
  EXPECT_EQ(auth().text_error.value.get(), "");
}

// What a connection types into the form is its own: the form's fields never
// hold it, another connection's press does not use it, and a press of the
// form's own fields (the local display) does not see it either.
TEST_F(UserAuthorizationTest, TheFormTextsBelongToTheConnectionThatTypedThem) {
  JSONSubscriptionSession typist, presser;
  typist.parseIncomingMessage(
      R"({"event":"set","data":{"/admin/authorization/user_name/value":"bob","/admin/authorization/password/value":"bobpass"}})");
  // The session takes the texts out of the message and keeps them itself. The node's fields, which
  // all connections share, are not even set.
  EXPECT_TRUE(auth().user_name.value.isUnset());
  EXPECT_TRUE(auth().password.value.isUnset());
  EXPECT_EQ(typist.access()->typed(SessionAccess::FormInput::user_name), "bob");
  presser.parseIncomingMessage(R"({"event":"set","data":{"/admin/authorization/user_authorization_login/value":true}})");
  ASSERT_TRUE(test::wait_until([&] { return !presser.access()->loginRunning(); }, std::chrono::seconds(30)));
  // The message field is shared by all connections, unlike the typed texts. The presser has typed
  // nothing, so its login fails as one with an empty form.
  EXPECT_EQ(auth().text_error.value.get(), "Please enter your user name or email");
  EXPECT_TRUE(presser.access()->token().empty());
  // This press goes through the node's own fields, which are still unset, and so ends with the
  // same message.
  press();
  EXPECT_EQ(auth().text_error.value.get(), "Please enter your user name or email");
  // The typist's texts have survived both foreign presses, and a press by the same connection logs
  // "bob" in.
  typist.parseIncomingMessage(R"({"event":"set","data":{"/admin/authorization/user_authorization_login/value":true}})");
  ASSERT_TRUE(test::wait_until([&] { return !typist.access()->loginRunning(); }, std::chrono::seconds(30)));
  EXPECT_EQ(auth().verifyToken(typist.access()->token()), 9);
}

// Failed attempts slow the address that failed for that user, so that
// another address is not locked out; over all addresses together a user is
// slowed only from the tenth failure in a row.
TEST_F(UserAuthorizationTest, FailedAttemptsSlowTheAddressThatFailedAndASpreadGuessing) {
  // Makes a session that counts as connected from the given address. The address has to be set
  // before the first attempt, since failures are counted for it.
  const auto from = [](const std::string& address) {
    auto session = std::make_unique<JSONSubscriptionSession>();
    session->access()->setPeer(address);
    return session;
  };
  // Types bob's name and the password, presses the login and returns the message. The message
  // field is shared by all sessions, so attempts must run one after another. The password goes
  // into the JSON as it is and must not contain characters that need escaping.
  const auto attempt = [&](JSONSubscriptionSession& session, const std::string& pass) {
    session.parseIncomingMessage(R"({"event":"set","data":{"/admin/authorization/user_name/value":"bob",)"
                                 R"("/admin/authorization/password/value":")" + pass + R"("}})");
    session.parseIncomingMessage(R"({"event":"set","data":{"/admin/authorization/user_authorization_login/value":true}})");
    EXPECT_TRUE(test::wait_until([&] { return !session.access()->loginRunning(); }, std::chrono::seconds(30)));
    return auth().text_error.value.get();
  };
  auto guesser = from("10.0.0.2"), bob = from("10.0.0.1");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(attempt(*guesser, "wrong"), "Password is invalid") << i;
  EXPECT_EQ(attempt(*guesser, "bobpass"), "Too many failed attempts: try again in 1 s");
  // This success must end the row of failures for the user. If the guesser's three still counted,
  // the loop below would reach ten with its seventh attempt (3 + 7), and the eighth would be told
  // to wait instead of "Password is invalid".
  EXPECT_EQ(attempt(*bob, "bobpass"), "");

  // One failure each from ten addresses: every address waits now.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(attempt(*from("10.0.1." + std::to_string(i)), "wrong"), "Password is invalid") << i;
  // Bob's address has no failure since its last success. It is turned away only because of the ten
  // failures that the other addresses have added up.
  EXPECT_EQ(attempt(*bob, "bobpass"), "Too many failed attempts: try again in 1 s");
}

TEST_F(UserAuthorizationTest, AdminHoldsBothHiddenAndTheFactoryBuildsThem) {
  EXPECT_EQ(root->admin.findChild("authorization"), &root->admin.authorization);
  EXPECT_EQ(root->admin.findChild("users"), &root->admin.users);
  EXPECT_TRUE(root->admin.authorization.hidden.get());
  EXPECT_TRUE(root->admin.users.hidden.get());
  for (const char* name : {"user_authorization", "UserAuthorization"}) {
    // Nodes are built here without a parent, so the factory must be able to make them outside the
    // admin node too.
    std::unique_ptr<Node> node(NodeFactory::create(name, VTree().set("name", "a")));
    EXPECT_NE(dynamic_cast<UserAuthorization*>(node.get()), nullptr) << name;
  }
  for (const char* name : {"users", "Users"}) {
    std::unique_ptr<Node> node(NodeFactory::create(name, VTree().set("name", "u")));
    EXPECT_NE(dynamic_cast<Users*>(node.get()), nullptr) << name;
  }

  HTML element("div");
  auth().renderContentHTML(element);
  std::string html;
  // The element is written out as text, because the checks below look for markup anywhere inside
  // it and not at a certain depth.
  element.write(html, "\"");
  EXPECT_NE(html.find("<legend"), std::string::npos) << html;
  EXPECT_NE(html.find("User Authorization"), std::string::npos);
  EXPECT_EQ(test::count_of(html, "bp5-inline"), 3) << html;
  EXPECT_NE(html.find("margin-top: 1rem; width: 40%; align-self: center"), std::string::npos) << html;
}

TEST_F(UserAuthorizationTest, UsersCountActiveKeys) {
  Users& users = root->admin.users;
  // The count has no value until the first user is added, which is different from a count of 0.
  // Removing an unknown user below must not turn it into one.
  EXPECT_TRUE(users.active_users.isUnset());
  EXPECT_FALSE(users.active_users.isWritable());
  int changes = 0;
  auto keep = users.active_users.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  users.removeUser("ann");  // no record: nothing
  EXPECT_TRUE(users.active_users.isUnset());
  Users::User ann = users.addUser("ann");
  EXPECT_EQ(ann.name, "ann");
  EXPECT_TRUE(ann.active);
  EXPECT_EQ(users.active_users.value.get(), 1);
  // Adding a user who is already active changes nothing: the count goes by name and not by call,
  // so two calls need just one removal.
  users.addUser("ann");
  EXPECT_EQ(users.active_users.value.get(), 1);
  users.addUser("bob");
  EXPECT_EQ(users.active_users.value.get(), 2);
  users.removeUser("ann");
  users.removeUser("ann");
  EXPECT_EQ(users.active_users.value.get(), 1);
  // The three changes are 1, 2 and back to 1. The repeated addUser and removeUser calls leave the
  // count as it is and so announce nothing.
  EXPECT_EQ(changes, 3);
  // A removed user can come back and is counted again, which brings the number to 2 with "bob"
  // still active.
  users.addUser("ann");
  EXPECT_EQ(users.active_users.value.get(), 2);
}

}  // namespace
