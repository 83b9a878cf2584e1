#pragma once
// The device's operating-system calls that Linux lacks, with the device's
// semantics, served by the simulated board (sim::Machine::current()).
// Subsystem 1 is written against these as it would be against the real
// system; nothing above subsystem 1 calls them directly, except `munmap` for
// contiguous buffers, which their owners release themselves.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nto {

constexpr int EOK = 0;

// Device files. Paths the simulated board serves ("/dev/i2c<n>", "/proc/<pid>/as")
// open as its devices; a serial port ("/dev/ser<n>") opens as a descriptor of
// its line, read and polled as any terminal; any other path opens the file.
// close() forgets the device.
int open(const char* path, int flags);
int close(int fd);

// devctl: EOK or the error number; `info` (may be null) gets the device's extra result.
int devctl(int fd, int command, void* data, std::size_t size, int* info);

// Device-control commands (class, command number, direction and size encoded
// as on the device).
constexpr int kI2CSetBusSpeed = static_cast<int>(0x80040502u);
constexpr int kI2CBusReset = 0x0000050C;
constexpr int kI2CSend = static_cast<int>(0x80100505u);
constexpr int kI2CRecv = static_cast<int>(0xC0100506u);
constexpr int kProcInfo = 0x41100801;

// The message block of an I2C send or receive: a 16-byte header and at most
// 64 data bytes, always handed over whole.
struct I2CMessage {
  std::uint32_t address;  // 7-bit slave address, right-aligned
  std::uint32_t format;   // 2: 7-bit addressing
  std::uint32_t length;   // data bytes, 0..64
  std::uint32_t stop;     // 1: stop condition at the end
  std::uint8_t data[64];
};
static_assert(sizeof(I2CMessage) == 80);
constexpr std::uint32_t kI2CAddress7Bit = 2;

// The process manager's information block of one process (272 bytes). On
// Linux the fields are read from /proc/<pid>/stat and status; times are in
// nanoseconds, start_time since the epoch.
struct procfs_info {
  std::int32_t pid;
  std::int32_t parent;
  std::uint32_t flags;
  std::uint32_t umask;
  std::int32_t child;
  std::int32_t sibling;
  std::int32_t pgrp;
  std::int32_t sid;
  std::uint64_t base_address;
  std::uint64_t initial_stack;
  std::int32_t uid, gid, euid, egid, suid, sgid;
  std::uint32_t sig_ignore[2];
  std::uint32_t sig_queue[2];
  std::uint32_t sig_pending[2];
  std::uint32_t num_chancons;
  std::uint32_t num_fdcons;
  std::uint32_t num_threads;
  std::uint32_t num_timers;
  std::uint64_t start_time;
  std::uint64_t utime;
  std::uint64_t stime;
  std::uint64_t cutime;
  std::uint64_t cstime;
  std::uint8_t priority;
  std::uint8_t reserved[119];
};
static_assert(sizeof(procfs_info) == 272);

// confstr names and semantics: the length the whole value needs with its NUL
// (the value is cut to fit `length`), 0 for a name with no value.
constexpr int CS_VERSION = 4, CS_MACHINE = 5, CS_ARCHITECTURE = 6, CS_SYSNAME = 11;
// The POSIX time-zone string of the process (xtime::time_zone); with CS_SET
// added to the name, `buffer` is the new value and the result is 0 (the
// value's length is taken from its terminator when `length` is 0).
constexpr int CS_TIMEZONE = 203, CS_SET = 256;
std::size_t confstr(int name, char* buffer, std::size_t length);
// ClockPeriod on CLOCK_REALTIME: the system's clock tick. The simulated
// machine keeps it (1 ms at start). 0, or -1 with errno set.
struct clockperiod {
  std::uint32_t nsec;
  std::int32_t fract;
};
int ClockPeriod(clockid_t id, const clockperiod* new_period, clockperiod* old_period, int reserved);

// The system page's first CPU entry: the processor's name and speed in MHz.
std::string syspage_cpu_name();
std::uint32_t syspage_cpu_speed();
// The system page itself, mapped into every process: here a block of the
// simulated physical memory whose qtime entry follows CLOCK_BOOTTIME.
const void* syspage_ptr();

// procmgr_ability(pid, ability, terminator): EOK or the error number.
constexpr std::uint32_t PROCMGR_ADN_ROOT = 0x10000000u;
constexpr std::uint32_t PROCMGR_AOP_ALLOW = 0x00020000u;
constexpr std::uint32_t PROCMGR_AID_EOL = 0xFFFFu;
int procmgr_ability(pid_t pid, std::uint32_t ability, std::uint32_t terminator);

// ThreadCtl: 0, or -1 with errno set.
constexpr int _NTO_TCTL_IO_PRIV = 14;
constexpr int _NTO_TCTL_IO = 1;
int ThreadCtl(int command, void* data);

// Device I/O mapping: the virtual address, or MAP_DEVICE_FAILED with errno set.
constexpr std::uintptr_t MAP_DEVICE_FAILED = ~std::uintptr_t(0);
std::uintptr_t mmap_device_io(std::size_t length, std::uint64_t physical);
int munmap_device_io(std::uintptr_t address, std::size_t length);  // 0, or -1 with errno

// Physical memory through mmap: only the physically contiguous anonymous form
// (kMapPhys | kMapAnon, NOFD) is served; it comes from the board's pool.
// (The device's values, named apart from the host's <sys/mman.h> macros.)
constexpr int kProtRead = 0x100, kProtWrite = 0x200, kProtNocache = 0x800;
constexpr int kMapShared = 0x1, kMapPhys = 0x10000, kMapAnon = 0x80000;
constexpr int NOFD = -1;
inline void* const kMapFailed = reinterpret_cast<void*>(-1);
void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off64_t offset);
// Releases a contiguous buffer; other memory goes to the host's munmap.
int munmap(void* address, std::size_t length);
// The physical address of mapped memory: 0, or -1 with errno set.
int mem_offset64(const void* address, int fd, std::size_t length, off64_t* offset, std::size_t* contiguous);

// SchedCtl for the adaptive partitions: 0, or -1 with errno set.
constexpr int SCHED_APS_CREATE_PARTITION = 202;
constexpr int SCHED_APS_LOOKUP = 203;
constexpr int SCHED_APS_JOIN_PARTITION = 205;
struct sched_aps_lookup_parms {
  const char* name;
  std::uint16_t reserved;
  std::int16_t id;  // filled by the call
};
struct sched_aps_create_parms {
  const char* name;
  std::uint16_t budget_percent;
  std::int16_t critical_budget_ms;
  std::uint16_t reserved1[2];
  std::uint16_t parameter;  // passed through unchanged
  std::uint16_t reserved2[7];
  std::int16_t id;  // filled by the call
};
struct sched_aps_join_parms {
  std::int16_t id;
  std::int32_t pid;  // 0: this process
  std::int32_t tid;  // 0: the calling thread
};
int SchedCtl(int command, void* data, std::size_t size);

// mallopt: the device allocator's options. Its command numbers mean other
// things to the host's allocator, so they are recorded, never passed on.
// Returns 1 (accepted).
int mallopt(int command, int value);
// The (command, value) pairs set so far, in order.
std::vector<std::pair<int, int>> mallopt_settings();

}  // namespace nto
