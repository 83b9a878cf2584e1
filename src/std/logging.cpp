#include "std/logging.h"

#include <unistd.h>

#include <algorithm>
#include <boost/exception/diagnostic_information.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "std/xtime.h"

namespace logging {

namespace {

constexpr const char* kDim = "\x1b[2m";
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kRed = "\x1b[31m";

std::mutex& terminal_mutex() {
  static std::mutex m;
  return m;
}

// The record target. Logging threads call it at the same time, under no lock
// of the log's own: a slow listener on one thread never holds up a line of
// another. Replacing it waits until the calls into the old one have returned,
// so the owner may go once set_record_target has returned. A listener that
// logs sends its nested line to the terminal only (the thread-local flag).
struct Target {
  explicit Target(RecordTarget f) : function(std::move(f)) {}
  RecordTarget function;
  std::atomic<int> calls{0};
  std::atomic<bool> active{true};
};
std::atomic<std::shared_ptr<Target>>& record_target() {
  static std::atomic<std::shared_ptr<Target>> target;
  return target;
}
thread_local bool in_record_target = false;

bool colour_on() {
  static const bool on = colour_terminal(std::getenv("TERM")) && isatty(STDOUT_FILENO) == 1;
  return on;
}

// Every line passes here: the search folds case as it goes instead of making
// a lower-case copy of the message.
bool mentions_error(std::string_view message) {
  constexpr std::string_view word = "error";
  return std::search(message.begin(), message.end(), word.begin(), word.end(), [](char c, char w) {
           return std::tolower(static_cast<unsigned char>(c)) == w;
         }) != message.end();
}

void hand_to_record_target(const std::string& time, const std::string& where, std::string_view message) {
  if (in_record_target) return;
  const std::shared_ptr<Target> target = record_target().load();
  if (!target) return;
  // Counted before the test of active, which set_record_target clears before
  // it reads the count: either the call is seen and waited for, or it sees
  // the target gone.
  target->calls.fetch_add(1);
  if (target->active.load()) {
    in_record_target = true;
    try {
      target->function(record_line(time, where, message));
    } catch (...) {
      // A failing listener must not take the logging thread down.
    }
    in_record_target = false;
  }
  target->calls.fetch_sub(1);
}

}  // namespace

bool colour_terminal(const char* term) {
  if (term == nullptr) return false;
  static const char* const kinds[] = {"ansi",  "color", "console", "cygwin", "gnome", "konsole", "kterm",
                                      "linux", "msys",  "putty",   "rxvt",   "screen", "vt100", "xterm"};
  for (const char* kind : kinds) {
    if (std::strstr(term, kind) != nullptr) return true;
  }
  return false;
}

std::string location(const char* file, int line) {
  const char* slash = std::strrchr(file, '/');
  const char* name = slash ? slash + 1 : file;
  return std::string(name) + ":" + std::to_string(line);
}

std::string fill(const std::string& location) {
  return std::string(location.size() < 30 ? 30 - location.size() : 1, ' ');
}

std::string record_line(const std::string& time, const std::string& where, std::string_view message) {
  std::string line;
  line.reserve(time.size() + 32 + message.size());
  line.append(time).append(" ").append(where).append(fill(where)).append(message);
  return line;
}

std::string terminal_line(const std::string& time, const std::string& where, std::string_view message,
                          bool colour) {
  std::string line = "\r";
  if (colour) line += kDim;
  line.append(time).append(" ").append(where);
  if (colour) line += kReset;
  line += fill(where);
  if (mentions_error(message)) {
    if (colour) line += kRed;
    line.append(message);
    if (colour) line += kReset;
  } else {
    line.append(message);
  }
  line += "\n\r";
  return line;
}

void write(int, const char* file, int line, const std::ostringstream& stream) {
  const std::string where = location(file, line);
  const std::string message = stream.str();
  const std::string time = xtime::log_timestamp();

  // The log IO is updated on the calling thread, outside the terminal lock:
  // its listeners may log, and that nested line needs the terminal lock.
  hand_to_record_target(time, where, message);

  const std::string text = terminal_line(time, where, message, colour_on());
  std::lock_guard<std::mutex> lock(terminal_mutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string errno_text() {
  int error = errno;
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return std::string(text) + " (" + std::to_string(error) + ")";
}

std::string exception_text() {
  static const char* const none = "No diagnostic information available.";
  std::exception_ptr current = std::current_exception();
  if (!current) return none;
  // Only standard and Boost exceptions carry information; for anything else
  // newer Boost prints a demangled type alone, which says nothing useful.
  try {
    std::rethrow_exception(current);
  } catch (const std::exception&) {
    return boost::current_exception_diagnostic_information(true);
  } catch (const boost::exception&) {
    return boost::current_exception_diagnostic_information(true);
  } catch (...) {
    return none;
  }
}

void set_record_target(RecordTarget target) {
  // The owner replaces it from its constructor and destructor, outside any
  // log call; from inside the target this would wait for itself.
  std::shared_ptr<Target> next = target ? std::make_shared<Target>(std::move(target)) : nullptr;
  const std::shared_ptr<Target> previous = record_target().exchange(std::move(next));
  if (!previous) return;
  previous->active.store(false);
  while (previous->calls.load() != 0) std::this_thread::yield();
}

}  // namespace logging
