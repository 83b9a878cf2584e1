#include "std/command.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "std/logging.h"
#include "std/platform/host_commands.h"

extern char** environ;

namespace {

void name_thread() { pthread_setname_np(pthread_self(), "command"); }

// Characters that no shell treats specially, so a word of them alone needs
// no quotes.
bool command_plain_word(StringView text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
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

int run_shell(const std::string& line) {
  host_commands::Reply reply;
  // The status as system() gives it: the exit code in the second byte.
  if (host_commands::intercept(line, reply)) return (reply.status & 0xFF) << 8;
  return std::system(line.c_str());
}

// Runs the child with both pipes and hands every character to its function as
// soon as it arrives. Both pipes are polled together: a child that fills one
// pipe while keeping the other open must not wait for us.
void stream_child(const std::string& line, const Command::TextFunction& on_stdout,
                  const Command::TextFunction& on_stderr) {
  if (host_commands::intercept(line)) return;
  std::vector<std::string> words = Command::split_words(line);
  if (words.empty()) {
    LOG("Error: Command has no program: ", line);
    return;
  }
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    LOG("Error: ", logging::errno_text(), " pipe");
    return;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    LOG("Error: ", logging::errno_text(), " pipe");
    close(out_pipe[0]);
    close(out_pipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (error != 0) {
    LOG("Error: ", std::strerror(error), " (", error, ") Command failed to start: ", line);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return;
  }

  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  const Command::TextFunction* functions[2] = {&on_stdout, &on_stderr};
  int open_pipes = 2;
  char buffer[4096];
  while (open_pipes > 0) {
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      LOG("Error: ", logging::errno_text(), " poll");
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
        continue;
      }
      if (!*functions[i]) continue;
      try {
        for (ssize_t k = 0; k < n; ++k) (*functions[i])(std::string(1, buffer[k]));
      } catch (...) {
        // The child is still read to its end and waited for.
        LOG("Error: ", logging::exception_text());
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      LOG("Error: ", logging::errno_text(), " waitpid");
      break;
    }
  }
}

}  // namespace

Command::Command(StringView text) : line_(text.str()) {}

Command& Command::arg(StringView text) {
  line_ += ' ';
  line_.append(text.data(), text.size());
  return *this;
}

Command& Command::quotedArg(StringView text) {
  line_ += ' ';
  line_ += quote(text);
  return *this;
}

Command& Command::wordArg(StringView text) { return command_plain_word(text) ? arg(text) : quotedArg(text); }

Command& Command::quiet() {
  line_ += " > /dev/null 2>&1";
  return *this;
}

std::string Command::quote(StringView text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

int Command::system() const { return run_shell(line_); }

int Command::execute() const {
  int status = run_shell(line_);
  if (status != 0) {
    std::string error = logging::errno_text();
    LOG("Error: ", error, " Command failed: ", line_);
  }
  return status;
}

std::string Command::output() const {
  std::string result;
  host_commands::Reply reply;
  if (host_commands::intercept(line_, reply)) return reply.output;
  FILE* pipe = popen(line_.c_str(), "re");
  if (pipe == nullptr) {
    LOG("Error: ", logging::errno_text(), " popen");
    return result;
  }
  char buffer[4096];
  for (;;) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe);
    result.append(buffer, n);
    if (n < sizeof buffer) {
      if (std::ferror(pipe) && errno == EINTR) {
        std::clearerr(pipe);
        continue;
      }
      break;
    }
  }
  pclose(pipe);
  return result;
}

void Command::run_async(StatusFunction on_status) const {
  std::thread([line = line_, on_status = std::move(on_status)] {
    name_thread();
    int status = run_shell(line);
    try {
      if (on_status) on_status(status);
    } catch (...) {
      LOG("Error: ", logging::exception_text());
    }
  }).detach();
}

void Command::stream(TextFunction on_stdout, TextFunction on_stderr) const {
  std::thread([line = line_, on_stdout = std::move(on_stdout), on_stderr = std::move(on_stderr)] {
    name_thread();
    try {
      stream_child(line, on_stdout, on_stderr);
    } catch (...) {
      LOG("Error: ", logging::exception_text());
    }
  }).detach();
}

std::vector<std::string> Command::split_words(StringView line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      word += '"';
      in_word = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (c == ' ' && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}
