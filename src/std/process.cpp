#include "std/process.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "std/devctl.h"
#include "std/device.h"
#include "std/filesystem.h"

namespace process {

namespace {

std::atomic<int> board_kind{kUnknownYet};
std::mutex board_mutex;

std::string confstr_text(int name) {
  char buffer[256] = {};
  if (nto::confstr(name, buffer, sizeof buffer) == 0) return "";
  return std::string(buffer, strnlen(buffer, sizeof buffer - 1));
}

// A "/proc" entry name read as a decimal process id: an optional sign, then
// digits only, within int; 0 otherwise (such as "self").
int pid_of(const std::string& name) {
  std::size_t i = (!name.empty() && (name[0] == '+' || name[0] == '-')) ? 1 : 0;
  if (i == name.size()) return 0;
  long long value = 0;
  for (; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    value = value * 10 + (name[i] - '0');
    if (value > 2147483648LL) return 0;
  }
  if (name[0] == '-') value = -value;
  if (value > 2147483647LL || value < -2147483648LL) return 0;
  return static_cast<int>(value);
}

// The process-manager abilities the program needs, in the order they are asked for.
constexpr int kAbilities[] = {45, 51, 28, 27, 9,  34, 7,  48, 13, 4,  29, 31, 30, 59, 39, 18, 20, 19, 16,
                              17, 5,  40, 52, 33, 6,  14, 57, 10, 8,  55, 35, 2,  36, 0,  54, 41, 37};

}  // namespace

int board() {
  int kind = board_kind.load();
  if (kind != kUnknownYet) return kind;
  // Racing first callers each compute the same kind; the lock only keeps
  // the computation and the store together.
  std::lock_guard<std::mutex> lock(board_mutex);
  const std::string name = machine();
  kind = name == "AM335X_BeagleBone" ? kAm335x : name == "TI-DRA74X-AM572X-EVM" ? kAm572x : kOtherBoard;
  board_kind.store(kind);
  return kind;
}

bool is_am335x() { return board() == kAm335x; }
bool is_am572x() { return board() == kAm572x; }

void forget_board() {
  std::lock_guard<std::mutex> lock(board_mutex);
  board_kind.store(kUnknownYet);
}

std::string machine() { return confstr_text(nto::CS_MACHINE); }
std::string os_version() { return confstr_text(nto::CS_VERSION); }
std::string os_name() { return confstr_text(nto::CS_SYSNAME); }
std::string architecture() { return confstr_text(nto::CS_ARCHITECTURE); }
std::string cpu_name() { return nto::syspage_cpu_name(); }
std::uint32_t cpu_speed() { return nto::syspage_cpu_speed(); }

int set_abilities() {
  int status = nto::EOK;
  for (int id : kAbilities)
    status = nto::procmgr_ability(0, nto::PROCMGR_ADN_ROOT | nto::PROCMGR_AOP_ALLOW | static_cast<std::uint32_t>(id),
                                  nto::PROCMGR_AID_EOL);
  return status;
}

int own_pid() { return static_cast<int>(::getpid()); }

int pid(const char* text) {
  const std::string wanted = text ? text : "";
  int result = 0;
  filesystem::read_dir(device::path("/proc"), [&](const std::string& name) {
    std::string content;
    if (!filesystem::read_file(device::path("/proc/" + name + "/cmdline"), content)) return;
    // The arguments are separated by NUL bytes: a plain search over the raw bytes.
    if (content.find(wanted) != std::string::npos) result = pid_of(name);
  });
  return result;
}

void info(int pid, nto::procfs_info& block) {
  device_control::query("/proc/" + std::to_string(pid) + "/as", nto::kProcInfo, block);
}

}  // namespace process
