#pragma once
// curl command lines: the program talks to HTTP and mail servers only through
// the system's curl tool, run as a shell command. Each builder appends its
// options to a `Command` and returns it, so that calls chain:
//
//   Command cmd = curl::command();
//   curl::json(curl::post(curl::url(cmd, "http://127.0.0.1:8080/api")), "{\"a\":1}");
//   cmd.system();
//
// Every argument becomes exactly one shell word: a text of plain characters
// (letters, digits and "_@%+=:,./-") is appended as it is, anything else is
// single-quoted, and the texts of `data` and `header` are always
// single-quoted. A URL, a path or a body can therefore never add options or
// commands to the line.
//
// Mail is always sent over TLS with the server's certificate checked; the
// login goes in a curl config file (`config`), never on the command line,
// where every user of the system could read it.

#include "std/StringView.h"
#include "std/command.h"

namespace curl {

// A new command "/usr/bin/curl".
Command command();

Command& arg(Command& cmd, StringView text);
Command& url(Command& cmd, StringView url);
Command& output(Command& cmd, StringView path);       // "-o" path
Command& upload_file(Command& cmd, StringView path);  // "--upload-file" path
Command& silent(Command& cmd);                        // "-s"
// "--mail-from" sender "--mail-rcpt" recipient "--ssl-reqd".
Command& mail(Command& cmd, StringView sender, StringView recipient);
// "-K" path: options read from a config file (the login, see `login_config`).
Command& config(Command& cmd, StringView path);

Command& request(Command& cmd, StringView method);  // "-X" method
Command& post(Command& cmd);
Command& get(Command& cmd);
Command& put(Command& cmd);
Command& patch(Command& cmd);
Command& del(Command& cmd);
Command& data(Command& cmd, StringView text);    // "-d" 'text'
Command& header(Command& cmd, StringView text);  // "-H" 'text'
// The JSON content-type header, then the text as the request body.
Command& json(Command& cmd, StringView text);

// The text of a curl config file holding the login "user:password", quoted
// and escaped as curl reads it back.
std::string login_config(StringView user, StringView password);

}  // namespace curl
