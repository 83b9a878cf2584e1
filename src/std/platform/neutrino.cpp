#include "std/platform/neutrino.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "sim/Machine.h"
#include "sim/SerialPort.h"
#include "sim/SystemPage.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/platform/threads.h"
#include "std/xtime.h"

namespace nto {

namespace {

// A device file the simulated board serves, behind a descriptor of our own.
class Device {
 public:
  virtual ~Device() = default;
  virtual int devctl(int command, void* data, std::size_t size) = 0;
};

class I2CDevice : public Device {
 public:
  explicit I2CDevice(std::shared_ptr<sim::I2CBus> bus) : bus_(std::move(bus)) {}

  int devctl(int command, void* data, std::size_t size) override {
    switch (command) {
      case kI2CSetBusSpeed: {
        if (!data || size < 4) return EINVAL;
        std::uint32_t hz;
        std::memcpy(&hz, data, 4);
        return bus_->setSpeed(hz);
      }
      case kI2CBusReset:
        return bus_->reset();
      case kI2CSend:
      case kI2CRecv: {
        if (!data || size < 16) return EINVAL;
        auto* message = static_cast<I2CMessage*>(data);
        if (message->format != kI2CAddress7Bit || message->length > sizeof message->data ||
            16 + std::size_t(message->length) > size)
          return EINVAL;
        return command == kI2CSend
                   ? bus_->send(message->address, message->data, message->length, message->stop != 0)
                   : bus_->recv(message->address, message->data, message->length, message->stop != 0);
      }
      default:
        return ENOTTY;
    }
  }

 private:
  std::shared_ptr<sim::I2CBus> bus_;
};

// The value after "<key>:" on its line of a /proc text, "" when absent.
std::string field_of(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::size_t colon = line.find(':', key.size());
    if (colon == std::string::npos) continue;
    std::string between = line.substr(key.size(), colon - key.size());
    if (between.find_first_not_of(" \t") != std::string::npos) continue;
    std::size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? "" : line.substr(start);
  }
  return "";
}

// Seconds since the epoch at boot: the "btime" line of /proc/stat.
std::uint64_t boot_time() {
  std::istringstream lines(filesystem::read_file("/proc/stat"));
  std::string key;
  std::uint64_t value = 0;
  while (lines >> key) {
    if (key == "btime" && lines >> value) return value;
    lines.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

void split_mask(const std::string& hex, std::uint32_t (&out)[2]) {
  std::uint64_t mask = hex.empty() ? 0 : std::strtoull(hex.c_str(), nullptr, 16);
  out[0] = static_cast<std::uint32_t>(mask);
  out[1] = static_cast<std::uint32_t>(mask >> 32);
}

// The process manager's information about a Linux process, from /proc.
class ProcessDevice : public Device {
 public:
  explicit ProcessDevice(int pid) : pid_(pid) {}

  int devctl(int command, void* data, std::size_t size) override {
    if (command != kProcInfo) return ENOTTY;
    if (!data || size < sizeof(procfs_info)) return EINVAL;
    const std::string dir = "/proc/" + std::to_string(pid_);
    std::string stat = filesystem::read_file(dir + "/stat");
    std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return ESRCH;
    // Fields from the state (3rd) on; the command name may hold blanks.
    std::istringstream fields(stat.substr(paren + 2));
    std::string state;
    long long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
    unsigned long long flags = 0, minflt = 0, cminflt = 0, majflt = 0, cmajflt = 0;
    unsigned long long utime = 0, stime = 0;
    long long cutime = 0, cstime = 0, priority = 0, nice = 0, threads = 0, itreal = 0;
    unsigned long long start = 0;
    fields >> state >> ppid >> pgrp >> session >> tty >> tpgid >> flags >> minflt >> cminflt >> majflt >> cmajflt >>
        utime >> stime >> cutime >> cstime >> priority >> nice >> threads >> itreal >> start;
    if (!fields) return ESRCH;
    const std::string status = filesystem::read_file(dir + "/status");
    const double tick_ns = 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const std::uint64_t boot_s = boot_time();

    procfs_info info{};
    info.pid = pid_;
    info.parent = static_cast<std::int32_t>(ppid);
    info.flags = static_cast<std::uint32_t>(flags);
    info.pgrp = static_cast<std::int32_t>(pgrp);
    info.sid = static_cast<std::int32_t>(session);
    info.umask = static_cast<std::uint32_t>(std::strtoul(field_of(status, "Umask").c_str(), nullptr, 8));
    std::istringstream uids(field_of(status, "Uid")), gids(field_of(status, "Gid"));
    uids >> info.uid >> info.euid >> info.suid;
    gids >> info.gid >> info.egid >> info.sgid;
    split_mask(field_of(status, "SigIgn"), info.sig_ignore);
    split_mask(field_of(status, "ShdPnd"), info.sig_queue);
    split_mask(field_of(status, "SigPnd"), info.sig_pending);
    info.num_threads = static_cast<std::uint32_t>(threads);
    info.start_time = boot_s * 1000000000ull + static_cast<std::uint64_t>(std::llround(start * tick_ns));
    info.utime = static_cast<std::uint64_t>(std::llround(utime * tick_ns));
    info.stime = static_cast<std::uint64_t>(std::llround(stime * tick_ns));
    info.cutime = static_cast<std::uint64_t>(std::llround(cutime * tick_ns));
    info.cstime = static_cast<std::uint64_t>(std::llround(cstime * tick_ns));
    info.priority = static_cast<std::uint8_t>(priority < 0 ? 0 : priority > 255 ? 255 : priority);
    std::memcpy(data, &info, sizeof info);
    return EOK;
  }

 private:
  int pid_;
};

std::mutex& devices_mutex() {
  static std::mutex m;
  return m;
}

std::map<int, std::shared_ptr<Device>>& devices() {
  static std::map<int, std::shared_ptr<Device>> table;
  return table;
}

std::shared_ptr<Device> device_of(int fd) {
  std::lock_guard<std::mutex> lock(devices_mutex());
  auto it = devices().find(fd);
  return it == devices().end() ? nullptr : it->second;
}

// "/proc/<pid>/as" names the address space of a process: its pid, or -1.
int process_of(const std::string& path) {
  static const std::string prefix = "/proc/", suffix = "/as";
  if (path.size() <= prefix.size() + suffix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
    return -1;
  std::string digits = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(digits.c_str());
}

// A descriptor that stands for a device: real, so that it is unique while
// open and close() behaves as on any file.
int open_device(std::shared_ptr<Device> device, int flags) {
  int fd = ::open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
  if (fd < 0) return fd;
  std::lock_guard<std::mutex> lock(devices_mutex());
  devices()[fd] = std::move(device);
  return fd;
}

std::shared_ptr<sim::Machine> machine() { return sim::Machine::current(); }

int fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

int open(const char* path, int flags) {
  if (!path) return fail(EFAULT);
  if (auto bus = machine()->i2cBus(path)) return open_device(std::make_shared<I2CDevice>(std::move(bus)), flags);
  // A serial port answers with a descriptor of its own line: reads, polls
  // and close() are the host's.
  if (auto port = machine()->serialPort(path)) return port->open(flags);
  int pid = process_of(path);
  if (pid >= 0) {
    struct stat st;
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return fail(ENOENT);
    return open_device(std::make_shared<ProcessDevice>(pid), flags);
  }
  return ::open(device::path(path).c_str(), flags);
}

int close(int fd) {
  {
    std::lock_guard<std::mutex> lock(devices_mutex());
    devices().erase(fd);
  }
  return ::close(fd);
}

int devctl(int fd, int command, void* data, std::size_t size, int* info) {
  if (fd < 0) return EBADF;
  auto device = device_of(fd);
  int result = ENOTTY;  // an ordinary file takes no device commands
  if (device) {
    result = device->devctl(command, data, size);
  } else if (fcntl(fd, F_GETFD) < 0) {
    result = EBADF;
  }
  if (info && result == EOK) *info = 0;
  return result;
}

std::size_t confstr(int name, char* buffer, std::size_t length) {
  if (name == (CS_SET | CS_TIMEZONE)) {
    const std::size_t size = buffer == nullptr ? 0 : length == 0 ? std::strlen(buffer) : strnlen(buffer, length);
    xtime::set_time_zone(std::string(buffer ? buffer : "", size));
    return 0;
  }
  std::string value;
  struct utsname host;
  if (name != CS_MACHINE && name != CS_TIMEZONE && ::uname(&host) != 0) return 0;
  switch (name) {
    case CS_MACHINE:
      value = machine()->machineName();
      break;
    case CS_TIMEZONE:
      value = xtime::time_zone();
      if (value.empty()) return 0;
      break;
    case CS_SYSNAME:
      value = host.sysname;
      break;
    case CS_VERSION:
      value = host.release;
      break;
    case CS_ARCHITECTURE:
      value = host.machine;
      break;
    default:
      errno = EINVAL;
      return 0;
  }
  if (buffer && length > 0) {
    std::size_t n = std::min(value.size(), length - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
  }
  return value.size() + 1;
}

std::string syspage_cpu_name() {
  std::string cpuinfo = filesystem::read_file("/proc/cpuinfo");
  for (const char* key : {"model name", "Hardware", "Processor", "cpu model"}) {
    std::string value = field_of(cpuinfo, key);
    if (!value.empty()) return value;
  }
  struct utsname host;
  return ::uname(&host) == 0 ? host.machine : "";
}

int ClockPeriod(clockid_t id, const clockperiod* new_period, clockperiod* old_period, int) {
  if (id != CLOCK_REALTIME) {
    errno = EINVAL;
    return -1;
  }
  std::uint64_t old_ns = 0;
  const std::uint64_t wanted = new_period ? new_period->nsec : 0;
  const int error = machine()->kernel().clockPeriod(new_period ? &wanted : nullptr, &old_ns);
  if (error != EOK) {
    errno = error;
    return -1;
  }
  if (old_period) *old_period = {static_cast<std::uint32_t>(old_ns), 0};
  return 0;
}

std::uint32_t syspage_cpu_speed() {
  std::string mhz = field_of(filesystem::read_file("/proc/cpuinfo"), "cpu MHz");
  if (!mhz.empty()) return static_cast<std::uint32_t>(std::lround(std::strtod(mhz.c_str(), nullptr)));
  // Boards without the line report their clock through cpufreq, in kHz.
  std::string khz = filesystem::read_file("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  return static_cast<std::uint32_t>(std::strtoull(khz.c_str(), nullptr, 10) / 1000);
}

const void* syspage_ptr() { return sim::SystemPage::of(machine()->memory()).data(); }

int procmgr_ability(pid_t pid, std::uint32_t ability, std::uint32_t terminator) {
  if (terminator != PROCMGR_AID_EOL) return EINVAL;
  return machine()->kernel().allowAbility(pid, ability);
}

int ThreadCtl(int command, void*) {
  int error = machine()->kernel().threadControl(command, static_cast<int>(::gettid()));
  return error == EOK ? 0 : fail(error);
}

std::uintptr_t mmap_device_io(std::size_t length, std::uint64_t physical) {
  int error = 0;
  void* address = machine()->memory().map(physical, length, error);
  if (!address) {
    errno = error;
    return MAP_DEVICE_FAILED;
  }
  return reinterpret_cast<std::uintptr_t>(address);
}

int munmap_device_io(std::uintptr_t address, std::size_t length) {
  int error = 0;
  if (!machine()->memory().unmap(reinterpret_cast<const void*>(address), length, error)) return fail(error);
  return 0;
}

void* mmap(void*, std::size_t length, int, int flags, int fd, off64_t) {
  if ((flags & kMapPhys) == 0 || (flags & kMapAnon) == 0 || fd != NOFD) {
    errno = ENOTSUP;
    return kMapFailed;
  }
  int error = 0;
  void* address = machine()->memory().allocContiguous(length, error);
  if (!address) {
    errno = error;
    return kMapFailed;
  }
  return address;
}

int munmap(void* address, std::size_t length) {
  auto m = machine();
  if (!m->memory().inSpace(address)) return ::munmap(address, length);
  int error = 0;
  return m->memory().releaseContiguous(address, length, error) ? 0 : fail(error);
}

int mem_offset64(const void* address, int, std::size_t length, off64_t* offset, std::size_t* contiguous) {
  std::uint64_t physical = 0;
  int error = 0;
  if (!machine()->memory().physicalAddress(address, physical, error)) return fail(error);
  if (offset) *offset = static_cast<off64_t>(physical);
  if (contiguous) *contiguous = length;
  return 0;
}

int SchedCtl(int command, void* data, std::size_t size) {
  sim::Kernel& kernel = machine()->kernel();
  int error = EINVAL;
  switch (command) {
    case SCHED_APS_CREATE_PARTITION: {
      auto* p = static_cast<sched_aps_create_parms*>(data);
      if (!p || size < sizeof *p || !p->name) break;
      int id = -1;
      error = kernel.createPartition(p->name, p->budget_percent, p->critical_budget_ms, p->parameter, id);
      if (error == EOK) p->id = static_cast<std::int16_t>(id);
      break;
    }
    case SCHED_APS_LOOKUP: {
      auto* p = static_cast<sched_aps_lookup_parms*>(data);
      if (!p || size < sizeof *p || !p->name) break;
      int id = -1;
      error = kernel.findPartition(p->name, id);
      if (error == EOK) p->id = static_cast<std::int16_t>(id);
      break;
    }
    case SCHED_APS_JOIN_PARTITION: {
      auto* p = static_cast<sched_aps_join_parms*>(data);
      if (!p || size < sizeof *p) break;
      bool self = p->tid == 0 && (p->pid == 0 || p->pid == ::getpid());
      int tid = self ? static_cast<int>(::gettid()) : p->tid;
      error = kernel.joinPartition(p->id, tid, self ? threads::current_name() : std::string());
      break;
    }
    default:
      break;
  }
  return error == EOK ? 0 : fail(error);
}

namespace {

struct MalloptRecord {
  std::mutex mutex;
  std::vector<std::pair<int, int>> settings;
};

MalloptRecord& mallopt_record() {
  static MalloptRecord record;
  return record;
}

}  // namespace

int mallopt(int command, int value) {
  MalloptRecord& record = mallopt_record();
  std::lock_guard<std::mutex> lock(record.mutex);
  record.settings.emplace_back(command, value);
  return 1;
}

std::vector<std::pair<int, int>> mallopt_settings() {
  MalloptRecord& record = mallopt_record();
  std::lock_guard<std::mutex> lock(record.mutex);
  return record.settings;
}

}  // namespace nto
