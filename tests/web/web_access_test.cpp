// Writes that a login guards, against the real program on 127.0.0.1: the
// operation mode, a context's "enabled", the web server's time-outs and the
// protected settings need the token of this device's login once the users
// file holds a user; the token goes to the connection that logged in and is
// presented by later connections as a cookie. Also the bounds that hold for
// every client: time-outs in range, texts of a sane length, one login at a
// time per connection.

#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/PasswordIO.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/SigningKey.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;
using test::http::verb;

unsigned short access_test_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

const char* const kLoginToken = "/admin/authorization/token/value";
const char* const kLoginError = "/admin/authorization/text_error/value";

// A live-data client of the program: sets, and reads values back with
// "subscribe" and "get".
class LiveClient {
 public:
  // Every "get" answers with every subscribed value that is set.
  explicit LiveClient(unsigned short port, const std::string& cookie = "", const std::string& from = "")
      : ws_(port, 20s, cookie, from) {
    ws_.send(R"({"event": "config", "data":{"always_update": true}})");
  }
  bool isOpen() const { return ws_.isOpen(); }

  void set(const nlohmann::json& data) { ws_.send(nlohmann::json{{"event", "set"}, {"data", data}}.dump()); }
  void setRaw(const std::string& data) { ws_.send(R"({"event": "set", "data":)" + data + "}"); }

  // The latest value of each path after one "get" (null for a path not sent).
  nlohmann::json read(const std::vector<std::string>& paths) {
    nlohmann::json subscribe = nlohmann::json::object();
    for (const std::string& path : paths) subscribe[path] = false;
    ws_.send(nlohmann::json{{"event", "subscribe"}, {"data", subscribe}}.dump());
    ws_.send(R"({"event": "get", "data":""})");
    nlohmann::json values = nlohmann::json::object();
    const nlohmann::json update = nextUpdate();
    if (!update.is_object() || !update.contains("data")) return values;
    for (const auto& [path, samples] : update["data"].items())
      if (samples.is_array() && !samples.empty()) values[path] = samples.back()[0];
    return values;
  }
  nlohmann::json value(const std::string& path) {
    nlohmann::json values = read({path});
    return values.contains(path) ? values[path] : nlohmann::json();
  }
  // The next message that is no "error" event (the answer of a refused
  // "set"), each error's data kept in `errors`.
  nlohmann::json nextUpdate() {
    for (int skipped = 0; skipped < 64; ++skipped) {
      nlohmann::json message = nlohmann::json::parse(ws_.receive(), nullptr, false);
      if (!message.is_object() || message.value("event", "") != "error") return message;
      errors.push_back(message["data"]);
    }
    return nlohmann::json();
  }
  std::vector<nlohmann::json> errors;

 private:
  test::WebsocketConnection ws_;
};

class WebAccessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key = new test::SigningKey("RSA"); }
  static void TearDownTestSuite() { delete key; }

  // The program with a device of its own; `users` is the users file's text.
  void start(const std::string& users) {
    port = access_test_port();
    device.write("/root/.ssh/id_rsa", key->privatePem());
    device.write("/root/config/users_auth.json", users);
    device.write("/root/config/system.xml", "<root name=\"root\"><am335x name=\"board\"/><web_server><port value=\"" +
                                                std::to_string(port) + "\"/></web_server></root>");
    qva = std::make_unique<test::ChildProcess>(
        test::program_path(), std::vector<std::string>{"--dir", device.path("/root/config"), "system.xml"}, device.dir());
    ASSERT_TRUE(qva->waitForOutput("Listening on port " + std::to_string(port))) << qva->out();
    ASSERT_TRUE(qva->waitForOutput("System Initialized")) << qva->out();
  }
  void TearDown() override {
    if (!qva) return;
    qva->signal(SIGTERM);
    EXPECT_EQ(qva->wait(), 0) << qva->out();
  }

  // One user "ann" with the password "annpass".
  static std::string oneUser(int iterations = 1000) {
    return nlohmann::json{{"users",
                           {{{"user_name", "ann"}, {"id", 7}, {"password", password::stored_form("annpass", iterations)}}}}}
        .dump();
  }

  // Presses the login with the user "ann" on the connection.
  static void login(LiveClient& client, const char* pass) {
    client.set({{"/admin/authorization/user_name/value", "ann"}, {"/admin/authorization/password/value", pass}});
    client.set({{"/admin/authorization/user_authorization_login/value", true}});
  }
  // The token the connection was sent; "" when none came within the wait.
  static std::string tokenOf(LiveClient& client) {
    std::string token;
    test::wait_until(
        [&] {
          const nlohmann::json value = client.value(kLoginToken);
          if (value.is_string()) token = value.get<std::string>();
          return !token.empty();
        },
        20s);
    return token;
  }

  static test::SigningKey* key;
  test::DeviceRoot device;
  unsigned short port = 0;
  std::unique_ptr<test::ChildProcess> qva;
};

test::SigningKey* WebAccessTest::key = nullptr;

TEST_F(WebAccessTest, GuardedWritesNeedTheTokenOfThisDevicesLogin) {
  start(oneUser());
  const nlohmann::json guarded = {{"/admin/mode/value", "product"},
                                  {"/async/enabled/value", false},
                                  {"/web_server/websocket_timeout/value", 30},
                                  {"/web_server/enabled/value", false}};
  {
    LiveClient anonymous(port);
    ASSERT_TRUE(anonymous.isOpen());
    anonymous.set(guarded);
    // A forged cookie is no login either.
    LiveClient forged(port, "qva_token=eyJhbGciOiJub25lIn0.eyJpZCI6N30.");
    forged.set({{"/admin/mode/value", "medical"}});
    const nlohmann::json values = anonymous.read({"/admin/mode/value", "/async/enabled/value",
                                                  "/web_server/websocket_timeout/value", "/web_server/enabled/value"});
    EXPECT_EQ(values["/admin/mode/value"], "develop");
    EXPECT_EQ(values["/async/enabled/value"], true);
    EXPECT_EQ(values["/web_server/websocket_timeout/value"], 10);
    EXPECT_EQ(values["/web_server/enabled/value"], true);
    // Each refused set was answered with its reason.
    EXPECT_NE(std::find(anonymous.errors.begin(), anonymous.errors.end(),
                        nlohmann::json{{"/admin/mode/value", "writing it needs a login"}}),
              anonymous.errors.end());
    // Writes nobody guards stay open.
    anonymous.set({{"/admin/device_description/value", "bench 3"}});
    EXPECT_EQ(anonymous.value("/admin/device_description/value"), "bench 3");
  }
  EXPECT_TRUE(qva->waitForOutput("Error: /admin/mode/value refused: writing it needs a login")) << qva->out();
  EXPECT_TRUE(qva->waitForOutput("Error: /async/enabled/value refused: writing it needs a login"));
  EXPECT_TRUE(qva->waitForOutput("Error: /admin/mode/value refused: the login token is not valid"));

  // An HTTP write of the same IO without a token is refused too, with the
  // reason.
  {
    test::HttpConnection http(port);
    const test::HttpReply refused = http.request(verb::put, "/io/async/enabled.json", R"({"value":false})");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(nlohmann::json::parse(refused.body, nullptr, false),
              (nlohmann::json{{"status", "failure"}, {"path", "/async/enabled/value"}, {"reason", "writing it needs a login"}}));
  }

  LiveClient user(port);
  LiveClient other(port);
  ASSERT_TRUE(other.isOpen());
  login(user, "wrong");
  EXPECT_TRUE(test::wait_until([&] { return user.value(kLoginError) == "Password is invalid"; }, 20s));
  EXPECT_TRUE(user.value(kLoginToken).is_null());
  // Past the wait a failed attempt costs.
  std::this_thread::sleep_for(1100ms);
  login(user, "annpass");
  const std::string token = tokenOf(user);
  ASSERT_FALSE(token.empty()) << qva->out();
  EXPECT_EQ(user.value(kLoginError), "");
  // The token went to the connection that logged in, and nowhere else.
  EXPECT_NE(other.value(kLoginToken), token);
  EXPECT_EQ(qva->out().find(token), std::string::npos);
  {
    test::HttpConnection http(port);
    const test::HttpReply page = http.request(verb::get, "/io/admin/authorization.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find(token), std::string::npos);
  }

  // The session that logged in writes; so does a new connection with the
  // token as its cookie, over WebSocket and HTTP.
  user.set({{"/admin/mode/value", "product"}});
  EXPECT_EQ(user.value("/admin/mode/value"), "product");
  LiveClient later(port, "theme=dark; qva_token=" + token);
  later.set({{"/async/enabled/value", false}, {"/web_server/websocket_timeout/value", 30}});
  const nlohmann::json values = later.read({"/async/enabled/value", "/web_server/websocket_timeout/value"});
  EXPECT_EQ(values["/async/enabled/value"], false);
  EXPECT_EQ(values["/web_server/websocket_timeout/value"], 30);
  {
    test::HttpConnection http(port);
    test::http::request<test::http::string_body> put(verb::put, "/io/async/enabled.json", 11);
    put.set(test::http::field::host, "127.0.0.1");
    put.set(test::http::field::cookie, "qva_token=" + token);
    put.body() = R"({"value":true})";
    put.prepare_payload();
    EXPECT_EQ(http.send(put).status, 200);
  }
  EXPECT_EQ(later.value("/async/enabled/value"), true);
}

TEST_F(WebAccessTest, ADeviceWithoutUsersStaysOpen) {
  start(R"({"users": []})");
  LiveClient client(port);
  client.set({{"/async/enabled/value", false}, {"/admin/mode/value", "product"}});
  const nlohmann::json values = client.read({"/async/enabled/value", "/admin/mode/value"});
  EXPECT_EQ(values["/async/enabled/value"], false);
  EXPECT_EQ(values["/admin/mode/value"], "product");
  client.set({{"/async/enabled/value", true}});
  EXPECT_EQ(client.value("/async/enabled/value"), true);
}

TEST_F(WebAccessTest, TimeoutsOutsideTheirRangeAreRefusedAndTheServerKeepsAnswering) {
  start(R"({"users": []})");
  LiveClient client(port);
  for (const char* refused : {"0", "-1", "3601", "4294967295"}) {
    client.setRaw(std::string(R"({"/web_server/websocket_timeout/value":)") + refused +
                  R"(,"/web_server/http_timeout/value":)" + refused + "}");
    const nlohmann::json values = client.read({"/web_server/websocket_timeout/value", "/web_server/http_timeout/value"});
    EXPECT_EQ(values["/web_server/websocket_timeout/value"], 10) << refused;
    EXPECT_EQ(values["/web_server/http_timeout/value"], 180) << refused;
  }
  EXPECT_TRUE(qva->waitForOutput("Error: /web_server/websocket_timeout refused 0: a time-out must be from 1 to 3600 s; "
                                 "kept 10"))
      << qva->out();
  test::HttpConnection http(port);
  EXPECT_EQ(http.request(verb::get, "/io/index.html").status, 200);
  EXPECT_EQ(device.read("/root/config/network.json").find("\"websocket_timeout\":0"), std::string::npos);
}

TEST_F(WebAccessTest, TextsLongerThanTheBoundAreRefused) {
  start(R"({"users": []})");
  LiveClient client(port);
  client.set({{"/admin/device_description/value", std::string(100, 'n')}});
  EXPECT_EQ(client.value("/admin/device_description/value"), std::string(100, 'n'));
  client.set({{"/admin/device_description/value", std::string(5000, 'x')}});
  EXPECT_EQ(client.value("/admin/device_description/value"), std::string(100, 'n'));
  EXPECT_TRUE(qva->waitForOutput("Error: /admin/device_description/value refused: a text of more than 4096 characters"))
      << qva->out();
  test::HttpConnection http(port);
  EXPECT_EQ(http.request(verb::put, "/io/admin/device_description.json",
                         R"({"value":")" + std::string(5000, 'y') + "\"}")
                .status,
            200);  // the document is taken, the text in it is not
  EXPECT_EQ(client.value("/admin/device_description/value"), std::string(100, 'n'));
}

TEST_F(WebAccessTest, OneLoginAtATimePerConnectionOffTheWebThread) {
  // The stored form of the device's default strength: each check takes long.
  start(oneUser(password::kDefaultIterations));
  LiveClient client(port);
  client.set({{"/admin/authorization/user_name/value", "ann"}, {"/admin/authorization/password/value", "wrong"}});
  // One message that presses thirty times: one check runs, the rest are dropped.
  std::string presses = "{";
  for (int i = 0; i < 30; ++i) presses += std::string(i ? "," : "") + R"("/admin/authorization/user_authorization_login/value":true)";
  client.setRaw(presses + "}");
  // Another client is served while the check runs.
  test::HttpConnection http(port);
  EXPECT_EQ(http.request(verb::get, "/io/index.html").status, 200);
  ASSERT_TRUE(test::wait_until([&] { return client.value(kLoginError) == "Password is invalid"; }, 30s)) << qva->out();
  EXPECT_TRUE(qva->waitForOutput("Login of 'ann' refused: wrong password")) << qva->out();
  // Whatever was still on its way is checked within the wait of a failed attempt.
  std::this_thread::sleep_for(200ms);
  std::size_t checks = 0;
  const std::string out = qva->out();
  for (std::size_t at = out.find("Login of 'ann' refused: wrong password"); at != std::string::npos;
       at = out.find("Login of 'ann' refused: wrong password", at + 1))
    ++checks;
  EXPECT_EQ(checks, 1u) << out;
}

TEST_F(WebAccessTest, ALoginUsesOnlyWhatItsOwnConnectionTypedAndThatGoesWithIt) {
  start(oneUser());
  // Someone fills the form over HTTP: that text stays with the request.
  const std::pair<const char*, const char*> typed[] = {{"user_name", "\"ann\""}, {"password", "\"annpass\""}};
  for (const auto& [io, text] : typed)
    EXPECT_EQ(test::HttpConnection(port)
                  .request(verb::put, std::string("/io/admin/authorization/") + io + "/value.json", text)
                  .status,
              200);
  {
    // Ann logs in on her connection and leaves.
    LiveClient ann(port);
    login(ann, "annpass");
    EXPECT_FALSE(tokenOf(ann).empty());
    ann.set({{"/admin/mode/value", "product"}});
    EXPECT_EQ(ann.value("/admin/mode/value"), "product");
  }
  // Another connection only presses the login: it logs in with nothing.
  LiveClient other(port);
  other.set({{"/admin/authorization/user_authorization_login/value", true}});
  EXPECT_TRUE(test::wait_until(
      [&] { return other.value(kLoginError) == "Please enter your user name or email"; }, 20s))
      << other.value(kLoginError);
  const nlohmann::json token = other.value(kLoginToken);
  EXPECT_TRUE(!token.is_string() || token.get<std::string>().empty()) << token;
  // And without a token its guarded write is refused.
  other.set({{"/admin/mode/value", "develop"}});
  EXPECT_EQ(other.value("/admin/mode/value"), "product");
}

TEST_F(WebAccessTest, FailedLoginsFromAnotherAddressDoNotLockTheUserOut) {
  start(oneUser());
  // A third party on 127.0.0.2 guesses until its address has to wait.
  LiveClient guesser(port, "", "127.0.0.2");
  ASSERT_TRUE(guesser.isOpen());
  guesser.set({{"/admin/authorization/user_name/value", "ann"}, {"/admin/authorization/password/value", "guess"}});
  int presses = 0;
  EXPECT_TRUE(test::wait_until(
      [&] {
        if (presses < 30) {
          ++presses;
          guesser.set({{"/admin/authorization/user_authorization_login/value", true}});
        }
        const nlohmann::json error = guesser.value(kLoginError);
        return error.is_string() && error.get<std::string>().rfind("Too many failed attempts", 0) == 0;
      },
      60s))
      << guesser.value(kLoginError);
  // Ann, on her own address, logs in at once with her password.
  LiveClient ann(port);
  login(ann, "annpass");
  EXPECT_FALSE(tokenOf(ann).empty()) << ann.value(kLoginError);
}

}  // namespace
