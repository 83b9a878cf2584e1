#pragma once
// E-mail of CSV data: a multipart MIME message with the CSV text as a base64
// attachment, sent through curl's SMTP client on a thread "email".
//
//   email::send_csv("lab@example.org", "Dose log", "dose.csv", csv_text);
//
// The sender mailbox, its password and the SMTP server are settings, read at
// every send from "/root/config/email.json" under the device root:
//
//   {"sender": "bot@corvane.io", "password": "...", "smtp_url": "smtp://smtp.corvane.io:587"}
//
// Missing keys keep their defaults (no password: the server is used without a
// login). The password never appears in the log or on a command line: curl
// reads the login from a config file that only this program may read, which
// is removed with the message file when the send ends. TLS is required and
// the server's certificate checked.

#include <string>

#include "std/StringView.h"

namespace email {

struct Settings {
  std::string sender = "bot@corvane.io";
  std::string password;
  std::string smtp_url = "smtp://smtp.corvane.io:587";
};

// The settings file's host path, and the settings it holds over the defaults.
std::string settings_path();
Settings settings();

// The text in base64 (RFC 2045 alphabet, "=" padding) in lines of 72
// characters separated by "\n"; the last line has no line end.
std::string base64_lines(StringView data);

// The whole message ("\n" line ends, boundary "simple-bounds").
std::string message(const std::string& sender, const std::string& recipient, const std::string& subject,
                    const std::string& file_name, const std::string& csv);

// Builds and sends the message on the calling thread; true when curl reports
// that the server took it. A recipient, subject or file name with a line
// break is refused (it would add header lines or SMTP commands): logged,
// nothing sent.
bool send_csv_now(const std::string& recipient, const std::string& subject, const std::string& file_name,
                  const std::string& csv);

// `send_csv_now` on a detached thread "email"; returns at once and reports
// nothing to the caller.
void send_csv(const std::string& recipient, const std::string& subject, const std::string& file_name,
              const std::string& csv);

}  // namespace email
