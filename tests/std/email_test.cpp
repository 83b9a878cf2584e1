/*
 * Checks mail sending from text to wire: the base64 and message builders as plain functions, the
 * settings read from a config file, and real sends in which curl talks to a local SMTP sink. The
 * send tests share a temporary device root that holds the settings and the /tmp where a send puts
 * its files. The sink has to start first, because its URL goes into those settings. A test then
 * sends, waits for the session and checks what the sink recorded. Code hung on the sink's connect
 * event sees curl while it still runs.
 */
#include "std/email.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SmtpSink.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"

namespace {

using namespace std::chrono_literals;

TEST(Email, Base64InLinesOf72) {
  struct Case {
    std::string data;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"a,b\n1,2\n", "YSxiCjEsMgo="},
      {std::string("\0\xff\x10", 3), "AP8Q"},
  };
  // The last case has its length given because it starts with a NUL, where a plain literal would
  // end. Its bytes 00 ff 10 split into the 6-bit values 0, 15, 60 and 16, which are A, P, 8 and Q.
  for (const Case& c : cases) {
    EXPECT_EQ(email::base64_lines(c.data), c.expected) << c.data;
  }
  // 54 bytes make exactly one full line; 55 add a line of 4 with two pads.
  std::string one = email::base64_lines(std::string(54, 'x'));
  EXPECT_EQ(one.size(), 72u);
  EXPECT_EQ(one.find('\n'), std::string::npos);
  // 55 bytes are 18 groups of three and one byte over: the groups fill 72 characters, and the last
  // byte becomes "eA==" on a line of its own. Breaks stand between lines, so the text does not end
  // in one.
  std::string two = email::base64_lines(std::string(55, 'x'));
  ASSERT_EQ(two.size(), 72u + 1 + 4);
  EXPECT_EQ(two.substr(0, 73), one + "\n");
  EXPECT_EQ(two.substr(73), "eA==");
  // Every line but the last is 72 characters.
  std::string long_text = email::base64_lines(std::string(1000, 'q'));
  // 1000 bytes give 334 groups, so 1336 characters: 18 full lines and a last one of 40. The loop
  // leaves start behind the last break, which makes the remaining length that of the last line.
  std::size_t start = 0;
  for (std::size_t end; (end = long_text.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_EQ(end - start, 72u);
  }
  EXPECT_LE(long_text.size() - start, 72u);
}

TEST(Email, MessageRowsInOrder) {
  EXPECT_EQ(email::message("bot@corvane.io", "lab@example.org", "Dose log", "dose.csv", "a,b\n1,2\n"),
            "From: Corvane Bot <bot@corvane.io>\n"
            "To: <lab@example.org>\n"
            "Subject: Dose log\n"
            "MIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=\"simple-bounds\"\n"
            "\n"
            "--simple-bounds\n"
            "\n"
            "Requested data attached. Sent from your device.\n"
            "--simple-bounds\n"
            "Content-Type: text/csv;\n"
            "Content-Transfer-Encoding: base64\n"
            "Content-Disposition: attachment; filename=\"dose.csv\"\n"
            "\n"
            "YSxiCjEsMgo=\n"
            "--simple-bounds--");
  // An empty attachment leaves its row empty.
  std::string empty = email::message("s", "r", "t", "f.csv", "");
  // The three breaks end the file name's row, the blank row after the part's headers and the empty
  // attachment row.
  EXPECT_NE(empty.find("filename=\"f.csv\"\n\n\n--simple-bounds--"), std::string::npos);
}

class EmailSend : public testing::Test {
 protected:
  // curl takes its trusted certificates from this variable. The environment belongs to the whole
  // process, so a value left by one test would change which sink the next one trusts.
  void SetUp() override { unsetenv("CURL_CA_BUNDLE"); }
  void TearDown() override { unsetenv("CURL_CA_BUNDLE"); }

  // The password goes into the JSON as it stands, so callers pass it already escaped.
  void writeSettings(const std::string& url, const std::string& password) {
    root.write("/root/config/email.json",
               "{\"sender\": \"bot@corvane.io\", \"password\": \"" + password + "\", \"smtp_url\": \"" + url + "\"}");
  }
  // The files that sends leave in the device's /tmp.
  std::vector<std::string> temporaryFiles() { return filesystem::read_dir(root.path("/tmp")); }

  // The arguments of the running curl whose line names a file of this root.
  std::vector<std::string> runningCurl() {
    // A process may end between the listing and the read. Its command line then reads as empty,
    // yields no arguments and is passed over.
    for (const std::string& pid : filesystem::read_dir("/proc")) {
      if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
      std::string cmdline = filesystem::read_file("/proc/" + pid + "/cmdline");
      std::vector<std::string> args;
      // The kernel separates arguments with NULs. An empty argument is kept as an empty entry, so
      // an option's value stays right behind the option.
      for (std::size_t start = 0; start < cmdline.size();) {
        std::size_t end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        args.push_back(cmdline.substr(start, end - start));
        start = end + 1;
      }
      // The root's folder in the line tells this test's curl from others running on the same
      // machine.
      if (!args.empty() && args[0] == "/usr/bin/curl" && cmdline.find(root.dir()) != std::string::npos) return args;
    }
    return {};
  }

  // Gives an empty string both when the option is absent and when it is the last argument, so
  // nothing past the end is read.
  static std::string argumentAfter(const std::vector<std::string>& args, const std::string& option) {
    auto it = std::find(args.begin(), args.end(), option);
    return it != args.end() && it + 1 != args.end() ? *(it + 1) : "";
  }

  // As a member of the fixture the root outlives the sink, which is a local of the test body and
  // uses the root's folder.
  test::DeviceRoot root;
  const std::string csv = "time,dose\n2024-01-01T00:00:00,1.5\n";
};

TEST(EmailSettings, DefaultsAndFile) {
  test::DeviceRoot root;
  email::Settings defaults = email::settings();
  EXPECT_EQ(defaults.sender, "bot@corvane.io");
  EXPECT_EQ(defaults.password, "");
  EXPECT_EQ(defaults.smtp_url, "smtp://smtp.corvane.io:587");
  EXPECT_EQ(email::settings_path(), root.path("/root/config/email.json"));

  // Keys missing from the file keep their defaults, and unknown ones are ignored. The second call
  // sees the new file, so settings are not kept from the first.
  root.write("/root/config/email.json", "{\"password\": \"p\\\"w\", \"other\": 1}");
  email::Settings set = email::settings();
  EXPECT_EQ(set.sender, "bot@corvane.io");
  EXPECT_EQ(set.password, "p\"w");
  EXPECT_EQ(set.smtp_url, "smtp://smtp.corvane.io:587");
}

TEST_F(EmailSend, SendsOverTlsWithTheLoginFromTheSettings) {
  test::SmtpSink sink(true, root.dir());
  setenv("CURL_CA_BUNDLE", sink.certificate().c_str(), 1);
  // The quote and the backslash test the escaping at both places the password passes: the
  // settings' JSON and the login file that curl parses.
  const std::string password = "s3cr\"t\\pw";
  writeSettings(sink.url(), "s3cr\\\"t\\\\pw");
  ASSERT_EQ(email::settings().password, password);

  // While curl talks to the sink: its command line and the login file.
  std::vector<std::string> args;
  std::string login;
  mode_t login_mode = 0;
  // Has to be set before the send. The login file is gone once the send is over, so it can be read
  // only from here.
  sink.onConnect([&] {
    args = runningCurl();
    std::string config = argumentAfter(args, "-K");
    struct stat info {};
    // Without a -K argument the path is empty, stat fails and the mode stays 0, so the check for
    // 0600 below cannot pass by accident.
    if (stat(config.c_str(), &info) == 0) login_mode = info.st_mode & 0777;
    login = filesystem::read_file(config);
  });

  test::CapturedOutput output;
  EXPECT_TRUE(email::send_csv_now("lab@example.org", "Dose log", "dose.csv", csv));
  ASSERT_TRUE(sink.waitForSessions(1, 10s));

  // With no arguments found, the checks below for absent options would pass without having looked
  // at anything.
  ASSERT_FALSE(args.empty());
  std::string line;
  for (const std::string& a : args) line += a + " ";
  // Other users can read a process's command line. The searched prefix has no character that needs
  // escaping, so it would be found under any quoting.
  EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
  EXPECT_NE(std::find(args.begin(), args.end(), "--ssl-reqd"), args.end()) << line;
  EXPECT_EQ(std::find(args.begin(), args.end(), "-k"), args.end()) << line;
  EXPECT_EQ(std::find(args.begin(), args.end(), "--insecure"), args.end()) << line;
  EXPECT_EQ(argumentAfter(args, "--mail-rcpt"), "lab@example.org");
  EXPECT_EQ(argumentAfter(args, "--mail-from"), "bot@corvane.io");
  EXPECT_EQ(login_mode, 0600u);
  EXPECT_NE(login.find("s3cr"), std::string::npos);

  test::SmtpSink::Session session = sink.sessions().at(0);
  EXPECT_TRUE(session.tls);
  // AUTH PLAIN: NUL, user, NUL, password in base64, as curl read them from the file.
  std::string credentials = email::base64_lines(std::string("\0bot@corvane.io\0", 16) + password);
  // The count 16 above covers two NULs and the sender's 14 characters. With the 9 of the password
  // that makes 25 bytes, or 36 characters of base64, so no line break splits the text searched
  // for.
  std::string commands;
  for (const std::string& c : session.commands) commands += c + "\n";
  EXPECT_NE(commands.find(credentials), std::string::npos) << commands;
  EXPECT_NE(commands.find("MAIL FROM:<bot@corvane.io>"), std::string::npos) << commands;
  EXPECT_NE(commands.find("RCPT TO:<lab@example.org>"), std::string::npos) << commands;
  EXPECT_EQ(session.data, email::message("bot@corvane.io", "lab@example.org", "Dose log", "dose.csv", csv));

  EXPECT_TRUE(temporaryFiles().empty());
  EXPECT_FALSE(output.contains("s3cr"));
}

TEST_F(EmailSend, WithoutPasswordNoLoginIsSent) {
  test::SmtpSink sink(true, root.dir());
  setenv("CURL_CA_BUNDLE", sink.certificate().c_str(), 1);
  writeSettings(sink.url(), "");
  std::vector<std::string> args;
  sink.onConnect([&] { args = runningCurl(); });
  EXPECT_TRUE(email::send_csv_now("lab@example.org", "Dose log", "dose.csv", csv));
  ASSERT_TRUE(sink.waitForSessions(1, 10s));
  // An empty password means that no login file is passed at all, rather than one with an empty
  // password.
  EXPECT_EQ(std::find(args.begin(), args.end(), "-K"), args.end());
  test::SmtpSink::Session session = sink.sessions().at(0);
  for (const std::string& c : session.commands) EXPECT_EQ(c.find("AUTH"), std::string::npos) << c;
  EXPECT_FALSE(session.data.empty());
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(EmailSend, NothingIsSentWithoutTls) {
  test::SmtpSink sink(false, root.dir());
  writeSettings(sink.url(), "secret");
  EXPECT_FALSE(email::send_csv_now("lab@example.org", "Dose log", "dose.csv", csv));
  ASSERT_TRUE(sink.waitForSessions(1, 10s));
  test::SmtpSink::Session session = sink.sessions().at(0);
  EXPECT_FALSE(session.tls);
  // The client does greet the server, then gives up when no TLS is offered. Without this check the
  // loop below could pass on an empty list.
  ASSERT_FALSE(session.commands.empty());
  for (const std::string& c : session.commands) {
    EXPECT_EQ(c.find("AUTH"), std::string::npos) << c;
    EXPECT_EQ(c.find("MAIL"), std::string::npos) << c;
  }
  EXPECT_TRUE(session.data.empty());
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(EmailSend, UntrustedCertificateIsRefused) {
  test::SmtpSink sink(true, root.dir());  // its certificate is not trusted here
  writeSettings(sink.url(), "secret");
  EXPECT_FALSE(email::send_csv_now("lab@example.org", "Dose log", "dose.csv", csv));
  ASSERT_TRUE(sink.waitForSessions(1, 10s));
  test::SmtpSink::Session session = sink.sessions().at(0);
  // The sink offers TLS here, but the client rejects the certificate, so no secured session comes
  // about and no login follows.
  EXPECT_FALSE(session.tls);
  for (const std::string& c : session.commands) EXPECT_EQ(c.find("AUTH"), std::string::npos) << c;
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(EmailSend, LineBreaksInHeaderTextsAreRefused) {
  test::SmtpSink sink(false, root.dir());
  writeSettings(sink.url(), "secret");
  struct Case {
    std::string recipient, subject, file_name;
  } cases[] = {
      {"lab@example.org\r\nBcc: x@example.org", "s", "f.csv"},
      {"lab@example.org", "Dose\nBcc: x@example.org", "f.csv"},
      {"lab@example.org", "Dose\r", "f.csv"},
      {"lab@example.org", "Dose", "f.csv\"\nX-Evil: 1"},
  };
  // Each row puts a carriage return or line feed into one text that becomes part of a header. A
  // new capture per round makes the count of one message hold for that call alone.
  for (const Case& c : cases) {
    test::CapturedOutput output;
    EXPECT_FALSE(email::send_csv_now(c.recipient, c.subject, c.file_name, csv));
    std::vector<std::string> messages = output.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Error: ", 0), 0u);
  }
  // No connection may arrive, so this wait is expected to run out; it is short because it always
  // costs its full time.
  EXPECT_FALSE(sink.waitForSessions(1, 200ms));
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(EmailSend, SendCsvReturnsAtOnceAndSendsFromThreadEmail) {
  test::SmtpSink sink(true, root.dir());
  setenv("CURL_CA_BUNDLE", sink.certificate().c_str(), 1);
  writeSettings(sink.url(), "secret");
  bool email_thread = false;
  // The sink lives in the test's own process, so the sending thread shows up under /proc/self/task
  // while it waits for curl. The kernel ends the name in comm with a line break.
  sink.onConnect([&] {
    for (const std::string& task : filesystem::read_dir("/proc/self/task")) {
      if (filesystem::read_file("/proc/self/task/" + task + "/comm") == "email\n") email_thread = true;
    }
  });
  {
    std::string recipient = "lab@example.org";
    std::string text = csv;
    email::send_csv(recipient, "Dose log", "dose.csv", text);
  }  // the caller's texts may go at once
  ASSERT_TRUE(sink.waitForSessions(1, 10s));
  EXPECT_TRUE(email_thread);
  EXPECT_EQ(sink.sessions().at(0).data,
            email::message("bot@corvane.io", "lab@example.org", "Dose log", "dose.csv", csv));
  // The thread removes its files after curl has finished.
  for (int i = 0; i < 200 && !temporaryFiles().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(temporaryFiles().empty());
}

}  // namespace
