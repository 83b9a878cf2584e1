#include "std/platform/host_commands.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sim/Machine.h"
#include "std/logging.h"
#include "std/platform/ethernet.h"

namespace host_commands {

namespace {

struct State {
  std::mutex mutex;
  std::vector<std::string> programs{
      // network configuration
      "ifconfig", "route", "dhclient", "dhcp.client", "dhcpcd", "ip", "ifup", "ifdown", "io-pkt-*", "sysctl",
      // time
      "ntpd", "ntpdate", "rdate", "rtc", "hwclock", "timedatectl",
      // power and processes
      "reboot", "shutdown", "halt", "poweroff", "slay", "kill", "pkill", "killall", "systemctl",
      // high availability and services
      "ham", "hamctrl", "hogs", "rpcbind", "mount", "umount",
      // drivers and display
      "io-audio", "screen", "devc-*", "devb-*", "devf-*", "devnp-*", "i2c-*", "spi-*"};
  std::vector<std::string> record;
  Responder responder;
  bool responderSet = false;
};

// Never destroyed: detached command threads may still pass here while the
// process ends.
State& state() {
  static State* s = new State;
  return *s;
}

std::atomic<int>& enabled_flag() {
  // -1: not read yet.
  static std::atomic<int> flag{-1};
  return flag;
}

// The simulated board's Ethernet. Until a test decides otherwise, its DHCP
// server offers the address of the host interface that stands for "dm0", so
// the program answers where the host does; a host without one offers nothing.
bool simulated_ethernet_answers(StringView line, Reply& reply) {
  sim::Ethernet& ethernet = sim::Machine::current()->ethernet();
  if (!ethernet.leaseDecided()) {
    sim::Ethernet::Lease lease;
    if (ethernet::host_address(lease.address, lease.netmask)) ethernet.setLease(lease);
    else ethernet.failDhcp();
  }
  return ethernet.answer(std::string_view(line.data(), line.size()), reply.status, reply.output);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The words of one simple command, split at blanks, quotes removed.
std::vector<std::string> words(const std::string& command) {
  std::vector<std::string> out;
  std::string word;
  char quote = 0;
  for (char c : command) {
    if (quote) {
      if (c == quote) quote = 0;
      else word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (is_blank(c)) {
      if (!word.empty()) out.push_back(word), word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

// The simple commands of a shell line, split at the control operators;
// command substitutions and sub-shells count as commands of their own, also
// inside double quotes, where the shell still runs them.
std::vector<std::string> simple_commands(StringView line) {
  std::vector<std::string> out;
  std::string current;
  char quote = 0;
  auto split = [&] {
    out.push_back(current);
    current.clear();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      current += c;
    } else if (c == '\'' && quote == 0) {
      quote = c;
      current += c;
    } else if (c == '"') {
      quote = quote == '"' ? 0 : '"';
      current += c;
    } else if (c == '$' && i + 1 < line.size() && line[i + 1] == '(') {
      ++i;
      split();
    } else if (c == '`' || c == ')') {
      split();
    } else if (quote == 0 && (c == ';' || c == '&' || c == '|' || c == '\n' || c == '(' || c == '{' || c == '}')) {
      split();
    } else {
      current += c;
    }
  }
  split();
  return out;
}

bool is_assignment(const std::string& word) {
  std::size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq),
                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

bool matches(const std::string& program, const std::string& pattern) {
  if (!pattern.empty() && pattern.back() == '*')
    return program.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return program == pattern;
}

bool guarded(const std::vector<std::string>& command, const std::vector<std::string>& programs) {
  std::size_t i = 0;
  while (i < command.size()) {
    const std::string& w = command[i];
    if (!is_assignment(w) && w != "exec" && w != "nohup" && w != "env" && w != "sudo" && w != "command" &&
        w != "time" && w != "!")
      break;
    ++i;
  }
  if (i >= command.size()) return false;
  std::string program = command[i];
  std::size_t slash = program.rfind('/');
  if (slash != std::string::npos) program.erase(0, slash + 1);
  // "hostname" without an argument only prints the name.
  if (program == "hostname") return i + 1 < command.size() && command[i + 1][0] != '>';
  return std::any_of(programs.begin(), programs.end(),
                     [&](const std::string& pattern) { return matches(program, pattern); });
}

}  // namespace

bool enabled() {
  int flag = enabled_flag().load();
  if (flag < 0) {
    const char* env = std::getenv("QVA_HOST_COMMANDS");
    int expected = -1;
    enabled_flag().compare_exchange_strong(expected, env != nullptr && std::strcmp(env, "1") == 0 ? 1 : 0);
    flag = enabled_flag().load();
  }
  return flag == 1;
}

void set_enabled(bool on) { enabled_flag().store(on ? 1 : 0); }

bool changes_host(StringView line) {
  std::vector<std::string> programs;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    programs = s.programs;
  }
  for (const std::string& command : simple_commands(line)) {
    if (guarded(words(command), programs)) return true;
  }
  return false;
}

void add_program(StringView name) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (std::find(s.programs.begin(), s.programs.end(), name.str()) == s.programs.end())
    s.programs.push_back(name.str());
}

void record(StringView line) {
  LOG("Host command not run: ", line);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.record.push_back(line.str());
}

Responder set_responder(Responder responder) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  Responder previous = s.responderSet ? s.responder : Responder(simulated_ethernet_answers);
  s.responder = std::move(responder);
  s.responderSet = true;
  return previous;
}

bool intercept(StringView line, Reply& reply) {
  reply = Reply{};
  if (enabled() || !changes_host(line)) return false;
  record(line);
  Responder responder;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    responder = s.responderSet ? s.responder : Responder(simulated_ethernet_answers);
  }
  // Outside the lock: the responder may run commands of its own.
  if (responder && !responder(line, reply)) reply = Reply{};
  return true;
}

bool intercept(StringView line) {
  Reply ignored;
  return intercept(line, ignored);
}

std::vector<std::string> recorded() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.record;
}

std::vector<std::string> take_recorded() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<std::string> out;
  out.swap(s.record);
  return out;
}

void clear_recorded() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.record.clear();
}

}  // namespace host_commands
