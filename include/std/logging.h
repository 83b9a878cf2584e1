#pragma once
// The one log of the process. Every message goes through `logging::log`, which
// makes one line of its parts and hands it to the sink `logging::write`: the
// terminal always, and the root's log IO once a record target is installed.
// There are no levels: error lines begin with "Error: ".

#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace logging {

// The sink. The first argument is kept for callers' compatibility and ignored.
void write(int unused, const char* file, int line, const std::ostringstream& message);

template <typename... Parts>
void log(int unused, const char* file, int line, const Parts&... parts) {
  std::ostringstream stream;
  (stream << ... << parts);
  write(unused, file, line, stream);
}

// strerror(errno) + " (" + errno + ")", errno read at the call.
std::string errno_text();

// The diagnostic text of the exception being handled (verbose form), or
// "No diagnostic information available." outside a handler.
std::string exception_text();

// Where record lines go besides the terminal: the root installs the setter of
// its log IO here when it stands and removes it (an empty function) before
// its log IO goes. Logging threads call the target at the same time, under no
// lock, so it must take concurrent calls; once set_record_target returns no
// call into the replaced target is under way. A line logged by a listener
// while the target runs on the same thread reaches the terminal only.
using RecordTarget = std::function<void(const std::string& record)>;
void set_record_target(RecordTarget target);

// The pieces of a line, exposed so that their exact form can be checked.
std::string location(const char* file, int line);  // "name.cpp:12"
std::string fill(const std::string& location);      // blanks to column 30, at least one
std::string record_line(const std::string& time, const std::string& location, std::string_view message);
std::string terminal_line(const std::string& time, const std::string& location, std::string_view message,
                          bool colour);
bool colour_terminal(const char* term);  // TERM names a colour terminal

}  // namespace logging

#define LOG(...) ::logging::log(0, __FILE__, __LINE__, __VA_ARGS__)
