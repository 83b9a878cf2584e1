#include "std/email.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "std/base64.h"
#include "std/command.h"
#include "std/curl.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/json_scan.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace email {

namespace {

constexpr std::size_t line_length = 72;

bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// A new file only this program may read (mkstemp makes it 0600), holding the
// text; its host path, or empty when it could not be written.
std::string temp_file(const char* prefix, const std::string& text) {
  std::string path = device::path(std::string("/tmp/") + prefix + "XXXXXX");
  int fd = mkstemp(path.data());
  if (fd < 0) {
    LOG("Error: ", logging::errno_text(), " mkstemp ", path);
    return {};
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      LOG("Error: ", logging::errno_text(), " write ", path);
      close(fd);
      unlink(path.c_str());
      return {};
    }
    done += std::size_t(n);
  }
  if (close(fd) != 0) {
    LOG("Error: ", logging::errno_text(), " close ", path);
    unlink(path.c_str());
    return {};
  }
  return path;
}

}  // namespace

std::string settings_path() { return device::path("/root/config/email.json"); }

Settings settings() {
  Settings result;
  std::string text;
  if (!filesystem::read_file(settings_path(), text)) return result;
  x2x::json_object_for_each(text, [&result](StringView key, StringView value) {
    std::string* target = nullptr;
    if (key == "sender") target = &result.sender;
    else if (key == "password") target = &result.password;
    else if (key == "smtp_url") target = &result.smtp_url;
    if (target != nullptr) x2x::from_json(value, *target);
  });
  return result;
}

std::string base64_lines(StringView data) {
  const std::string encoded = base64::encode(data);
  std::string lines;
  lines.reserve(encoded.size() + encoded.size() / line_length);
  for (std::size_t i = 0; i < encoded.size(); i += line_length) {
    if (i != 0) lines += '\n';
    lines.append(encoded, i, line_length);
  }
  return lines;
}

std::string message(const std::string& sender, const std::string& recipient, const std::string& subject,
                    const std::string& file_name, const std::string& csv) {
  std::string text;
  text += "From: Corvane Bot <" + sender + ">\n";
  text += "To: <" + recipient + ">\n";
  text += "Subject: " + subject + "\n";
  text += "MIME-Version: 1.0\n";
  text += "Content-Type: multipart/mixed; boundary=\"simple-bounds\"\n";
  text += "\n";
  text += "--simple-bounds\n";
  text += "\n";
  text += "Requested data attached. Sent from your device.\n";
  text += "--simple-bounds\n";
  text += "Content-Type: text/csv;\n";
  text += "Content-Transfer-Encoding: base64\n";
  text += "Content-Disposition: attachment; filename=\"" + file_name + "\"\n";
  text += "\n";
  text += base64_lines(csv);
  text += "\n";
  text += "--simple-bounds--";
  return text;
}

bool send_csv_now(const std::string& recipient, const std::string& subject, const std::string& file_name,
                  const std::string& csv) {
  Settings login = settings();
  if (has_line_break(recipient) || has_line_break(subject) || has_line_break(file_name) ||
      has_line_break(login.sender)) {
    LOG("Error: E-mail not sent: a line break in its recipient, subject, file name or sender");
    return false;
  }
  // Each send has files of its own, so concurrent sends never read each
  // other's message.
  std::string message_path = temp_file("email-", message(login.sender, recipient, subject, file_name, csv));
  if (message_path.empty()) return false;
  std::string config_path;
  if (!login.password.empty()) {
    config_path = temp_file("curl-", curl::login_config(login.sender, login.password));
    if (config_path.empty()) {
      unlink(message_path.c_str());
      return false;
    }
  }

  Command cmd = curl::command();
  curl::url(cmd, login.smtp_url);
  curl::upload_file(cmd, message_path);
  curl::mail(cmd, login.sender, recipient);
  if (!config_path.empty()) curl::config(cmd, config_path);
  curl::silent(cmd);
  int status = cmd.system();

  unlink(message_path.c_str());
  if (!config_path.empty()) unlink(config_path.c_str());
  return status == 0;
}

void send_csv(const std::string& recipient, const std::string& subject, const std::string& file_name,
              const std::string& csv) {
  std::thread([recipient, subject, file_name, csv] {
    pthread_setname_np(pthread_self(), "email");
    try {
      send_csv_now(recipient, subject, file_name, csv);
    } catch (...) {
      LOG("Error: ", logging::exception_text());
    }
  }).detach();
}

}  // namespace email
