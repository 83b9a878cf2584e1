#include "std/curl.h"

#include <gtest/gtest.h>

#include <string>


namespace {

template <typename Build>
std::string line(Build build) {
  Command cmd = curl::command();
  build(cmd);
  return cmd.line();
}

TEST(Curl, BuildersAppendTheirOptions) {
  struct Case {
    std::string expected;
    std::string actual;
  } cases[] = {
      {"/usr/bin/curl", curl::command().line()},
      {"/usr/bin/curl -H 'Content-Type: application/json' -d '{\"a\":1}'",
       line([](Command& c) { curl::json(c, "{\"a\":1}"); })},
      {"/usr/bin/curl -X DELETE", line([](Command& c) { curl::del(c); })},
      {"/usr/bin/curl -X POST -X GET -X PUT -X PATCH",
       line([](Command& c) { curl::patch(curl::put(curl::get(curl::post(c)))); })},
      {"/usr/bin/curl http://127.0.0.1:8080/api/v1 -o /root/reports/out.csv -s",
       line([](Command& c) { curl::silent(curl::output(curl::url(c, "http://127.0.0.1:8080/api/v1"), "/root/reports/out.csv")); })},
      {"/usr/bin/curl smtp://127.0.0.1:2525 --upload-file /tmp/email-x --mail-from bot@corvane.io --mail-rcpt "
       "lab@example.org --ssl-reqd -K /tmp/curl-x",
       line([](Command& c) {
         curl::url(c, "smtp://127.0.0.1:2525");
         curl::upload_file(c, "/tmp/email-x");
         curl::mail(c, "bot@corvane.io", "lab@example.org");
         curl::config(c, "/tmp/curl-x");
       })},
      {"/usr/bin/curl --compressed -X OPTIONS", line([](Command& c) { curl::request(curl::arg(c, "--compressed"), "OPTIONS"); })},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(Curl, OutsideTextsStayOneShellWord) {
  // What would add options or commands is quoted; the texts reach curl as given.
  struct Case {
    std::string expected;
    std::string actual;
  } cases[] = {
      {"/usr/bin/curl 'http://h/x?a=1&b=2'", line([](Command& c) { curl::url(c, "http://h/x?a=1&b=2"); })},
      {"/usr/bin/curl -o 'my report.csv'", line([](Command& c) { curl::output(c, "my report.csv"); })},
      {"/usr/bin/curl ''", line([](Command& c) { curl::arg(c, ""); })},
      {"/usr/bin/curl -X 'GET; rm -rf x'", line([](Command& c) { curl::request(c, "GET; rm -rf x"); })},
      {"/usr/bin/curl --mail-from 'a b' --mail-rcpt '$(reboot)' --ssl-reqd",
       line([](Command& c) { curl::mail(c, "a b", "$(reboot)"); })},
      {"/usr/bin/curl -d 'it'\\''s'", line([](Command& c) { curl::data(c, "it's"); })},
      {"/usr/bin/curl -H 'X-A: `id`'", line([](Command& c) { curl::header(c, "X-A: `id`"); })},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(Curl, DataAndHeaderTextsReachTheProgramUnchanged) {
  std::string body = "{\"text\":\"it's $HOME `x` \\\\ \"}";
  Command cmd("printf '%s\\n'");
  curl::data(cmd, body);
  curl::header(cmd, "X-Note: a'b");
  EXPECT_EQ(cmd.output(), "-d\n" + body + "\n-H\nX-Note: a'b\n");
}

TEST(Curl, LoginConfigEscapesForCurlsQuotedStrings) {
  // curl reading it back is checked by the e-mail tests.
  EXPECT_EQ(curl::login_config("bot@corvane.io", "pa\"ss\\w:rd"), "user = \"bot@corvane.io:pa\\\"ss\\\\w:rd\"\n");
  EXPECT_EQ(curl::login_config("a", "b\nc\td"), "user = \"a:b\\nc\\td\"\n");
}

}  // namespace
