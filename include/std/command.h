#pragma once
// One shell command line, built with chained calls and run in one of five
// ways:
//
//   Command("hostname").arg(name).output();
//   Command("wave").arg("-p").arg(volume).quotedArg(file).quiet().run_async(on_status);
//
// `arg` appends its text unquoted (several shell words when it holds blanks):
// use it for the program's own fixed options only. Every text that comes from
// outside the program (configuration, users, peers, file names found on disk)
// goes through `quotedArg`, which makes it exactly one shell word.
//
// Lines that would change the host (network, time, power, drivers) pass the
// command layer first (std/platform/host_commands.h): unless host commands are
// enabled they are logged and recorded instead of run, and report success.

#include <functional>
#include <string>
#include <vector>

#include "std/StringView.h"

class Command {
 public:
  using StatusFunction = std::function<void(int status)>;
  using TextFunction = std::function<void(const std::string& text)>;

  explicit Command(StringView text);

  // Appends a blank and the text, unquoted.
  Command& arg(StringView text);
  // Appends a blank and the text as one shell word (single-quoted).
  Command& quotedArg(StringView text);
  // Appends a blank and the text as one shell word: as it stands when it is
  // a plain word (letters, digits and "_@%+=:,./-", none of them special to
  // the shell), single-quoted otherwise.
  Command& wordArg(StringView text);
  // Appends " > /dev/null 2>&1".
  Command& quiet();

  // The text as one single-quoted shell word ('' for an empty text).
  static std::string quote(StringView text);

  const std::string& line() const { return line_; }

  // Runs the line through the shell and returns system()'s status unchanged
  // (exit code in the second byte; -1 when the shell could not run).
  int system() const;
  // As `system`; a non-zero status is logged as a failed command.
  int execute() const;
  // Runs the line through the shell and returns its standard output.
  std::string output() const;
  // Runs the line as `system` does on a detached thread "command" and then
  // calls the function with the status on that thread.
  void run_async(StatusFunction on_status) const;
  // Runs the line as a child process without a shell on a detached thread
  // "command"; its standard output and error are handed, one character at a
  // time as they arrive, to the two functions on that thread. The line is
  // split into words at blanks outside double quotes.
  void stream(TextFunction on_stdout, TextFunction on_stderr) const;

  // The words `stream` runs: blanks outside double quotes separate, quotes
  // are removed, \" is a plain double quote.
  static std::vector<std::string> split_words(StringView line);

 private:
  std::string line_;
};
