#include "std/curl.h"

namespace curl {

namespace {

bool plain_word(StringView text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) {
      switch (c) {
        case '_': case '@': case '%': case '+': case '=': case ':': case ',': case '.': case '/': case '-':
          break;
        default:
          return false;
      }
    }
  }
  return true;
}

Command& word(Command& cmd, StringView text) { return plain_word(text) ? cmd.arg(text) : cmd.quotedArg(text); }

}  // namespace

Command command() { return Command("/usr/bin/curl"); }

Command& arg(Command& cmd, StringView text) { return word(cmd, text); }

Command& url(Command& cmd, StringView url) { return word(cmd, url); }

Command& output(Command& cmd, StringView path) { return word(cmd.arg("-o"), path); }

Command& upload_file(Command& cmd, StringView path) { return word(cmd.arg("--upload-file"), path); }

Command& silent(Command& cmd) { return cmd.arg("-s"); }

Command& mail(Command& cmd, StringView sender, StringView recipient) {
  word(cmd.arg("--mail-from"), sender);
  word(cmd.arg("--mail-rcpt"), recipient);
  return cmd.arg("--ssl-reqd");
}

Command& config(Command& cmd, StringView path) { return word(cmd.arg("-K"), path); }

Command& request(Command& cmd, StringView method) { return word(cmd.arg("-X"), method); }
Command& post(Command& cmd) { return request(cmd, "POST"); }
Command& get(Command& cmd) { return request(cmd, "GET"); }
Command& put(Command& cmd) { return request(cmd, "PUT"); }
Command& patch(Command& cmd) { return request(cmd, "PATCH"); }
Command& del(Command& cmd) { return request(cmd, "DELETE"); }

Command& data(Command& cmd, StringView text) { return cmd.arg("-d").quotedArg(text); }

Command& header(Command& cmd, StringView text) { return cmd.arg("-H").quotedArg(text); }

Command& json(Command& cmd, StringView text) { return data(header(cmd, "Content-Type: application/json"), text); }

std::string login_config(StringView user, StringView password) {
  std::string text = "user = \"";
  auto append = [&text](StringView part) {
    for (char c : part) {
      switch (c) {
        case '\\': text += "\\\\"; break;
        case '"': text += "\\\""; break;
        case '\t': text += "\\t"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\v': text += "\\v"; break;
        default: text += c; break;
      }
    }
  };
  append(user);
  text += ':';
  append(password);
  text += "\"\n";
  return text;
}

}  // namespace curl
