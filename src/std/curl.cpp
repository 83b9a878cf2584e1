#include "std/curl.h"

namespace curl {

Command command() { return Command("/usr/bin/curl"); }

Command& arg(Command& cmd, StringView text) { return cmd.wordArg(text); }

Command& url(Command& cmd, StringView url) { return cmd.wordArg(url); }

Command& output(Command& cmd, StringView path) { return cmd.arg("-o").wordArg(path); }

Command& upload_file(Command& cmd, StringView path) { return cmd.arg("--upload-file").wordArg(path); }

Command& silent(Command& cmd) { return cmd.arg("-s"); }

Command& mail(Command& cmd, StringView sender, StringView recipient) {
  cmd.arg("--mail-from").wordArg(sender);
  cmd.arg("--mail-rcpt").wordArg(recipient);
  return cmd.arg("--ssl-reqd");
}

Command& config(Command& cmd, StringView path) { return cmd.arg("-K").wordArg(path); }

Command& request(Command& cmd, StringView method) { return cmd.arg("-X").wordArg(method); }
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
