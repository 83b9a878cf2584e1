#include "core/Application.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/program_options.hpp>
#include <cfenv>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/Node.h"
#include "core/Root.h"
#include "formats/FormatXML.h"
#include "std/aps.h"
#include "std/command.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/ham.h"
#include "std/logging.h"
#include "std/mio.h"
#include "std/platform/threads.h"
#include "std/process.h"
#include "std/signature.h"
#include "std/xtime.h"

namespace po = boost::program_options;

std::atomic<Node*> Application::root{nullptr};

namespace {

using namespace std::chrono_literals;

constexpr const char* kPidFile = "/tmp/qva.pid";
constexpr const char* kDefaultConfig = "config/system.xml";
constexpr const char* kFirmwareArchive = "/root/qva.tar.gz";
// The public key firmware archives must be signed for; provisioned with the
// device's configuration.
constexpr const char* kFirmwareKey = "/root/config/firmware_key.pem";
// Where an archive is unpacked before anything of the running system is
// replaced; beside the program so that the final moves are renames.
constexpr const char* kFirmwareStaging = "/root/.firmware_staging";
constexpr const char* kRebootCommand = "/proc/boot/shutdown -f";
// Close after write, moved from, moved to, create, move self.
constexpr int kProgramFileMask = 0x9C8;
constexpr std::uint64_t kStopLimitMs = 29999;
// How long a start waits for an older instance it ended: that one's whole
// stop, with some room.
constexpr std::uint64_t kTakeoverLimitMs = kStopLimitMs + 5000;
// A configuration beyond this is refused, not read.
constexpr std::size_t kConfigMaxBytes = std::size_t(64) << 20;
constexpr Events kFirmwareInstallStarted = static_cast<Events>(51);
constexpr Events kFirmwareInstallEnded = static_cast<Events>(52);
// Decompressed firmware beyond this is refused rather than filling the disk.
constexpr std::size_t kFirmwareMaxBytes = std::size_t(1) << 30;

// The process's application state. Made once and never destroyed: the
// signals thread and a stop thread that timed out may still use it while the
// process ends.
struct State {
  std::atomic<bool> running{true};
  std::atomic<bool> resetRequested{false};
  std::atomic<bool> restartOnExit{false};
  std::atomic<bool> installing{false};
  std::atomic<bool> rebootOnExit{false};
  std::atomic<bool> stopping{false};
  int argc = 0;
  char** argv = nullptr;

  boost::asio::io_context loop;
  // Keeps the loop waiting for posted commands once every signal wait has
  // been used.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{loop.get_executor()};
  std::unique_ptr<boost::asio::signal_set> interrupts;
  std::unique_ptr<boost::asio::signal_set> broken_pipes;
  std::unique_ptr<boost::asio::posix::stream_descriptor> faults;
  int fault_signal = 0;
  std::thread signals;

  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::string> commands;
};

State& state() {
  static State* s = new State;
  return *s;
}

// ----------------------------------------------------------- fault signals
//
// A SIGSEGV or SIGILL raised by the kernel means this process's memory or
// code is no longer trustworthy: the orderly stop cannot run inside it. The
// handler then only writes the message with async-signal-safe calls and
// re-executes the program at once. The same signals sent from outside (kill)
// come from a healthy process and take the orderly way: through a pipe to
// the signals thread.

int fault_pipe[2] = {-1, -1};
char program_file[PATH_MAX] = {};

void write_text(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  while (length > 0) {
    ssize_t written = ::write(STDERR_FILENO, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

void write_fault_message(int signal) {
  char number[12];
  int at = sizeof number - 1;
  number[at] = '\0';
  int value = signal;
  do {
    number[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && at > 0);
  write_text("\rQVA FAULTED (");
  write_text(number + at);
  write_text(") ");
  write_text(signal == SIGSEGV ? "SIGSEGV - Invalid memory reference" : "SIGILL  - Illegal instruction");
  write_text("\n");
}

// Replaces the process image with the program file, or with the running
// program where no program file is installed (a build started from its build
// folder). Descriptors are marked close-on-exec first, so that the new
// instance can open its sockets and watches again. Returns only on failure.
void execute_program() {
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  char** argv = state().argv;
  ::execv(program_file, argv);
  if (errno == ENOENT) ::execv("/proc/self/exe", argv);
}

void on_fault_signal(int signal, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code > 0) {
    write_fault_message(signal);
    execute_program();
    ::_exit(1);
  }
  int saved = errno;
  ssize_t written = ::write(fault_pipe[1], &signal, sizeof signal);
  (void)written;
  errno = saved;
}

// A stack overflow faults with no stack left to run the handler on: the
// handler runs on a stack of its own, so that even then it says what happened.
// The stack belongs to the thread that installs the handlers (the main
// thread, which reads the configuration and starts the tree).
alignas(16) char fault_stack[64 * 1024];

void install_fault_handlers() {
  if (::pipe2(fault_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    LOG("Error: ", logging::errno_text(), " fault signal pipe");
    return;
  }
  stack_t stack{};
  stack.ss_sp = fault_stack;
  stack.ss_size = sizeof fault_stack;
  if (::sigaltstack(&stack, nullptr) != 0) LOG("Error: ", logging::errno_text(), " fault signal stack");
  struct sigaction action {};
  action.sa_sigaction = on_fault_signal;
  // Not deferred: a re-executed program must not start with the signal
  // blocked, or its own first fault would kill it without a word.
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGILL, &action, nullptr);
  ::sigaction(SIGSEGV, &action, nullptr);
}

// ----------------------------------------------------------- start-up steps

bool is_qva_program(int pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  char link[PATH_MAX];
  ssize_t length = ::readlink((proc + "/exe").c_str(), link, sizeof link - 1);
  std::string program;
  if (length > 0) {
    program.assign(link, static_cast<std::size_t>(length));
    // A program file replaced while running reads back with this suffix.
    constexpr std::string_view deleted = " (deleted)";
    if (program.size() > deleted.size() && program.ends_with(deleted)) program.resize(program.size() - deleted.size());
  } else {
    std::string command_line = filesystem::read_file(proc + "/cmdline");
    program = command_line.substr(0, command_line.find('\0'));
  }
  return filesystem::filename(program) == filesystem::install_name();
}

// The pid file, open and flock'ed for the whole life of the process: the
// lock, not the file's text, tells a later start that this instance runs, so
// an emptied or unwritable file (a full disk) cannot let two programs drive
// one board. Closed on exec, so a re-executed program takes it again.
int pid_file = -1;

// The text of the pid file, no more than a pid's worth of it.
std::string read_pid_text(int fd) {
  char buffer[32];
  ssize_t length = ::pread(fd, buffer, sizeof buffer, 0);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// The file's text only counts as a whole positive number.
int pid_of(const std::string& text) {
  int pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  return error == std::errc() && end == text.data() + text.size() && pid > 0 ? pid : 0;
}

// The process that holds the flock on the open file, from the kernel's lock
// table ("1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF");
// 0 when it is not listed.
int lock_holder(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return 0;
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(info.st_dev), ::minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  int holder = 0;
  // The lock table is the host's, never under the device root.
  filesystem::read_lines("/proc/locks", [&](const std::string& line) {
    std::istringstream words(line);
    std::string number, kind, mode, access, pid, id;
    words >> number >> kind >> mode >> access >> pid >> id;
    if (kind == "FLOCK" && access == "WRITE" && id == file) holder = pid_of(pid);
  });
  return holder;
}

// Takes the pid file's lock and writes the own id into the file. An older
// instance that holds the lock is ended (when the lock table or the file
// names a qva program) and this start waits until its lock is free; false
// when it is still held after the older one's whole stop could have run.
bool take_single_instance() {
  const int own_pid = ::getpid();
  const std::string own = std::to_string(own_pid);
  const std::string file = device::path(kPidFile);
  filesystem::create_dir(filesystem::parent_path(file));
  pid_file = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // A file that cannot be written can still be locked.
  if (pid_file < 0) pid_file = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (pid_file < 0) {
    LOG("Error: ", logging::errno_text(), " Failed to open file. '", file, "'");
    return true;
  }
  if (::flock(pid_file, LOCK_EX | LOCK_NB) != 0) {
    int pid = lock_holder(pid_file);
    if (pid == 0) pid = pid_of(read_pid_text(pid_file));
    if (pid > 0 && pid != own_pid && filesystem::exists("/proc/" + std::to_string(pid)) && is_qva_program(pid)) {
      std::cout << "QVA already running, killing existing process" << std::endl;
      if (::kill(pid, SIGTERM) != 0) LOG("Error: ", logging::errno_text(), " kill ", pid);
    }
    const std::uint64_t start = xtime::now_ms();
    while (::flock(pid_file, LOCK_EX | LOCK_NB) != 0) {
      if (xtime::now_ms() - start > kTakeoverLimitMs) {
        LOG("Error: ", "QVA still running (", pid, "), not started");
        return false;
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  // Written through the locked descriptor: the name may have been replaced.
  if (::pwrite(pid_file, own.data(), own.size(), 0) != ssize_t(own.size()) ||
      ::ftruncate(pid_file, off_t(own.size())) != 0 || ::fdatasync(pid_file) != 0)
    LOG("Error: ", logging::errno_text(), " Failed to write file. '", file, "'");
  return true;
}

void arm_signal_waits() {
  State& s = state();
  s.interrupts = std::make_unique<boost::asio::signal_set>(s.loop, SIGINT, SIGQUIT, SIGABRT);
  s.interrupts->add(SIGTERM);
  // A closed terminal or a dropped remote shell stops the system in order too.
  s.interrupts->add(SIGHUP);
  s.interrupts->async_wait(
      [](const boost::system::error_code& error, int signal) { Application::onInterrupt(error.value(), signal); });
  s.broken_pipes = std::make_unique<boost::asio::signal_set>(s.loop, SIGPIPE);
  s.broken_pipes->async_wait([](const boost::system::error_code&, int) {});
  install_fault_handlers();
  if (fault_pipe[0] >= 0) {
    s.faults = std::make_unique<boost::asio::posix::stream_descriptor>(s.loop, fault_pipe[0]);
    boost::asio::async_read(*s.faults, boost::asio::buffer(&s.fault_signal, sizeof s.fault_signal),
                            [](const boost::system::error_code& error, std::size_t) {
                              Application::onFault(error.value(), state().fault_signal);
                            });
  }
}

void start_signals_thread() {
  state().signals = std::thread([] {
    threads::set_name(threads::current_id(), "application/signals");
    threads::set_priority(threads::current_id(), 50);
    for (;;) {
      try {
        state().loop.run();
        return;
      } catch (...) {
        LOG("Error: ", "[application/signals] ", logging::exception_text());
      }
    }
  });
}

// Ends the signals thread: the loop stops and the thread is joined, unless
// it is the caller.
void end_signals_thread() {
  State& s = state();
  s.loop.stop();
  if (!s.signals.joinable()) return;
  if (s.signals.get_id() == std::this_thread::get_id()) s.signals.detach();
  else s.signals.join();
}

// On the device the reboot takes the process with it; where the command is
// only recorded, the process still ends as the device's would.
void reboot_now() { Command(kRebootCommand).system(); }

void end_process_now(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

void on_program_file(std::uint32_t) {
  if (Application::isInstalling() || !Application::isRunning()) return;
  std::this_thread::sleep_for(2s);
  if (!Application::isInstalling() && Application::isRunning()) Application::requestReset();
}

void handle_signal(const char* what, int signal, bool fault) {
  State& s = state();
  std::cerr << '\r' << what << signal << ") " << Application::signalName(signal) << std::endl;
  if (s.running.load()) {
    s.rebootOnExit = false;
    s.restartOnExit = fault;
    s.running = false;
  } else if (!s.stopping.load()) {
    end_process_now(1);
  } else {
    reboot_now();
    end_process_now(1);
  }
}

// ----------------------------------------------------------- firmware

Root* current_root() { return Root::Instance.load(); }

void set_firmware_state(const char* value, const char* color) {
  if (Root* root = current_root()) {
    root->admin.firmware_upload.state.value.set(value);
    root->admin.firmware_upload.state.color.set(color);
  }
}

void fail_firmware_update() {
  if (Root* root = current_root()) {
    root->notifications.postMessage("Firmware Update Failed: Please confirm the file and try again.", "fault");
    set_firmware_state("fail", "red");
    root->emit(kFirmwareInstallEnded);
  }
}

// Installs every file of the unpacked folder at the same place under the
// program's folder, all or nothing. Each file is swapped in by a rename, so
// a running program file is replaced whole, never rewritten in place; the
// file it replaces keeps a second name in `previous` until the end. Should
// any step fail, the files already swapped are put back (or removed where
// there was none) and the folders made for them go again.
bool move_into_place(const std::string& files, const std::string& destination, const std::string& previous) {
  struct Placed {
    std::string to;
    std::string backup;  // empty: nothing was there
  };
  std::vector<Placed> placed;
  std::vector<std::string> made;
  bool ok = true;
  for (const std::string& relative : filesystem::read_dir_recursive(files + "/")) {
    for (std::size_t slash = relative.find('/'); ok && slash != std::string::npos;
         slash = relative.find('/', slash + 1)) {
      const std::string folder = destination + "/" + relative.substr(0, slash);
      if (filesystem::exists(folder)) continue;
      ok = filesystem::create_dir(folder);
      if (ok) made.push_back(folder);
    }
    const std::string to = destination + "/" + relative;
    std::string backup;
    struct stat info {};
    if (ok && ::lstat(to.c_str(), &info) == 0) {
      backup = previous + "/" + relative;
      ok = filesystem::create_dir(filesystem::parent_path(backup)) && filesystem::hard_link(to, backup);
    }
    if (ok) ok = filesystem::rename(files + "/" + relative, to);
    if (!ok) break;
    placed.push_back({to, backup});
  }
  if (ok) return true;
  bool restored = true;
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if (it->backup.empty())
      restored = ::unlink(it->to.c_str()) == 0 && restored;
    else
      restored = filesystem::rename(it->backup, it->to) && restored;
  }
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
  if (!restored) LOG("Error: ", "Firmware files could not all be put back");
  return false;
}

void remove_staging(const std::string& staging) {
  try {
    filesystem::clear_dir(staging);
  } catch (const std::exception& e) {
    LOG("Error: ", "Firmware staging not cleared: ", e.what());
  }
  filesystem::remove(staging);
}

// The unpacking's status, as the archive tool reports it: 0 when done, 2 for
// an archive that could not be read or unpacked. Every entry is unpacked into
// the staging folder before the first installed file is touched.
int unpack_firmware(const std::string& archive, const std::string& staging) {
  const std::string files = staging + "/files";
  const std::string previous = staging + "/previous";
  remove_staging(files);
  remove_staging(previous);
  const bool ok = filesystem::untar_gz(archive, files, kFirmwareMaxBytes) &&
                  move_into_place(files, filesystem::install_dir(), previous);
  return ok ? 0 : 2;
}

}  // namespace

Application::Application() = default;
Application::~Application() = default;

bool Application::isRunning() { return state().running.load(); }
bool Application::isResetRequested() { return state().resetRequested.load(); }
bool Application::isInstalling() { return state().installing.load(); }

bool Application::requestReset() {
  if (Root* r = current_root()) r->notifications.postMessage("Device Resetting", "important");
  ham::stop_heartbeat();
  State& s = state();
  s.resetRequested = true;
  s.restartOnExit = true;
  s.running = false;
  return true;
}

bool Application::requestReboot() {
  if (Root* r = current_root()) r->notifications.postMessage("System Rebooting", "important");
  ham::stop_heartbeat();
  State& s = state();
  s.restartOnExit = false;
  s.rebootOnExit = true;
  s.running = false;
  return true;
}

// ----------------------------------------------------------- commands

void Application::postCommand(StringView command) {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.commands.push_back(command.str());
  }
  s.posted.notify_all();
  boost::asio::post(s.loop, [] {
    std::string next;
    if (takeCommand(next)) Application::command(next);
  });
}

bool Application::takeCommand(std::string& command, int wait_ms) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.posted.wait_for(lock, std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0),
                         [&s] { return !s.commands.empty(); }))
    return false;
  command = std::move(s.commands.front());
  s.commands.pop_front();
  return true;
}

std::vector<std::string> Application::pendingCommands() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return {s.commands.begin(), s.commands.end()};
}

void Application::command(StringView text) {
  static const std::map<std::string, std::function<void()>, std::less<>> commands = {
      {"reset", [] { requestReset(); }},
      {"reboot", [] { requestReboot(); }},
      {"install_update", [] { installUpdate(kFirmwareArchive); }},
      {"download_update", [] {}},
      {"auto_update", [] { installUpdate(kFirmwareArchive); }},
  };

  std::vector<std::string> words;
  const std::string line = text.str();
  std::size_t start = 0;
  for (;;) {
    std::size_t blank = line.find(' ', start);
    words.push_back(line.substr(start, blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }

  po::options_description options("Basic options");
  options.add_options()("command,o", po::value<std::string>(), "Command to run")(
      "args,a", po::value<std::vector<std::string>>(), "Arguments")("help,h", "Print this help message");
  po::positional_options_description positional;
  positional.add("command", 1).add("args", -1);
  po::variables_map values;
  try {
    po::store(po::command_line_parser(words).options(options).positional(positional).allow_unregistered().run(),
              values);
  } catch (const std::exception& error) {
    LOG("Error: ", "Command '", line, "' not understood: ", error.what());
    return;
  }
  if (values.count("help")) {
    std::cout << options << std::endl;
    return;
  }
  if (!values.count("command")) return;
  auto found = commands.find(values["command"].as<std::string>());
  if (found != commands.end()) found->second();
}

// ----------------------------------------------------------- firmware

bool Application::installUpdate(StringView path) {
  State& s = state();
  s.installing = true;
  LOG("Installing Firmware Update");
  if (Root* r = current_root()) {
    r->notifications.postMessage("Installing Firmware Update: Please wait for installation to complete.",
                                 "important");
    r->emit(kFirmwareInstallStarted);
  }
  const std::string archive = device::path(path.empty() ? StringView(kFirmwareArchive) : path);
  std::this_thread::sleep_for(1s);
  filesystem::sync_file(archive);

  // The archive is read once, into a copy of our own: that copy is what the
  // signature check reads and what is unpacked, whatever happens to the
  // uploaded file meanwhile. Only firmware signed for this device is
  // unpacked at all.
  const std::string staging = device::path(kFirmwareStaging);
  const std::string copy = staging + "/firmware.tar.gz";
  remove_staging(staging);
  if (!filesystem::create_dir(staging) || !filesystem::copy_file(archive, copy, kFirmwareMaxBytes) ||
      !signature::verify_file(copy, archive + ".sig", device::path(kFirmwareKey))) {
    LOG("Error: ", "Firmware signature check failed");
    remove_staging(staging);
    fail_firmware_update();
    s.installing = false;
    return false;
  }

  for (int attempt = 0; attempt < 3; ++attempt) {
    std::this_thread::sleep_for(1s);
    int status = unpack_firmware(copy, staging);
    if (status == 0) {
      remove_staging(staging);
      LOG("Firmware Update Successful");
      if (Root* r = current_root()) {
        r->notifications.postMessage("Firmware Update Successful: Please wait while device reboots.", "success");
        set_firmware_state("success", "blue");
        r->emit(kFirmwareInstallEnded);
      }
      std::this_thread::sleep_for(1s);
      requestReboot();
      s.installing = false;
      return true;
    }
    LOG("Error: ", "Firmware file decompression failed. (", status, ")");
  }
  remove_staging(staging);
  fail_firmware_update();
  s.installing = false;
  return false;
}

// ----------------------------------------------------------- signals and stop

std::string Application::signalName(int signal) {
  static const std::map<int, std::string> names = {
      {SIGABRT, "SIGABRT - Process abort signal"},
      {SIGFPE, "SIGFPE  - Floating-point exception"},
      {SIGHUP, "SIGHUP  - Hangup"},
      {SIGILL, "SIGILL  - Illegal instruction"},
      {SIGINT, "SIGINT  - Terminal interrupt signal"},
      {SIGKILL, "SIGKILL - Kill (cannot be caught or ignored)"},
      {SIGPIPE, "SIGPIPE - Broken pipe"},
      {SIGQUIT, "SIGQUIT - Terminal quit signal"},
      {SIGSEGV, "SIGSEGV - Invalid memory reference"},
      {SIGTERM, "SIGTERM - Termination signal"},
      {SIGUSR1, "SIGUSR1 - User-defined signal 1"},
      {SIGUSR2, "SIGUSR2 - User-defined signal 2"},
      {SIGCHLD, "SIGCHLD - Child process terminated, stopped, or continued"},
      {SIGCONT, "SIGCONT - Continue executing, if stopped"},
      {SIGSTOP, "SIGSTOP - Stop executing (cannot be caught or ignored)"},
      {SIGTSTP, "SIGTSTP - Terminal stop signal"},
      {SIGTTIN, "SIGTTIN - Background process attempting read"},
      {SIGTTOU, "SIGTTOU - Background process attempting write"},
      {SIGALRM, "SIGALRM - Alarm clock"},
      {SIGBUS, "SIGBUS - Access to an undefined portion of a memory object"},
      {SIGPROF, "SIGPROF - Profiling timer expired"},
      {SIGSYS, "SIGSYS - Bad system call"},
      {SIGTRAP, "SIGTRAP - Trace/breakpoint trap"},
      {SIGURG, "SIGURG - High bandwidth data is available at a socket"},
      {SIGVTALRM, "SIGVTALRM - Virtual timer expired"},
      {SIGXCPU, "SIGXCPU - CPU time limit exceeded"},
      {SIGXFSZ, "SIGXFSZ - File size limit exceeded"},
  };
  auto found = names.find(signal);
  return found == names.end() ? "Unknown signal" : found->second;
}

void Application::onInterrupt(int error, int signal) {
  if (error != 0) return;  // a cancelled wait is not a signal
  handle_signal("QVA INTERRUPTED (", signal, false);
}

void Application::onFault(int error, int signal) {
  if (error != 0) return;
  handle_signal("QVA FAULTED (", signal, true);
}

void Application::stopSystem() {
  State& s = state();
  if (Node* node = root.load()) {
    LOG("System Stopping");
    try {
      node->stop();
    } catch (...) {
      LOG("Error: ", "On stop ", logging::exception_text());
    }
    LOG("System Stopped");
    std::this_thread::sleep_for(1s);
    try {
      node->deleteDynamicChildren();
    } catch (...) {
      LOG("Error: ", "On destroy ", logging::exception_text());
    }
  }
  // Said before the main thread is let go, so that its "Shutdown Thread
  // Finished" always comes after.
  LOG("System Destroyed");
  s.stopping = false;
}

bool Application::shutdown() {
  State& s = state();
  s.running = false;
  s.stopping = true;
  // A thread passes no priority on to the threads it starts: the stop takes
  // the one of the thread that waits for it, or busy threads of the program
  // and of the machine around it can hold it past its time limit.
  const int priority = threads::priority(threads::current_id());
  std::thread([priority] {
    if (priority > 0) threads::set_priority(threads::current_id(), priority);
    stopSystem();
  }).detach();

  const std::uint64_t start = xtime::now_ms();
  while (s.stopping.load()) {
    // Unsigned: a clock set back during the stop counts as a time-out.
    if (xtime::now_ms() - start > kStopLimitMs) break;
    std::this_thread::sleep_for(100ms);
  }
  LOG("Shutdown Thread Finished");
  if (s.stopping.load()) {
    LOG("Error: ", "Shutdown Thread Timed Out");
    s.rebootOnExit = true;
  }
  ham::stop_heartbeat();
  LOG("Detached from HAM");

  if (s.rebootOnExit.load()) {
    reboot_now();
    return false;
  }
  if (s.restartOnExit.load()) {
    LOG("Executing Reset");
    std::fflush(nullptr);
    execute_program();
    s.resetRequested = false;
    LOG("Error: ", logging::errno_text(), " ", "execv");
    return false;
  }
  s.resetRequested = false;
  end_signals_thread();
  LOG("Exit Normally");
  return true;
}

// ----------------------------------------------------------- start-up

int Application::main(int argc, char** argv) {
  State& s = state();
  s.argc = argc;
  s.argv = argv;
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetenv(FE_DFL_ENV);

  process::set_abilities();
  mio::io_privileges();
  threads::set_name(threads::current_id(), "application");
  threads::set_priority(threads::current_id(), 10);
  aps::create_partition("critical", 50, 100, 30);
  aps::create_partition("background", 30, 100, 30);
  aps::join_partition("background");

  po::options_description options("Allowed options");
  options.add_options()("help,h", "Print this help message")("dir,d", po::value<std::string>(), "Working directory")(
      "config,c", po::value<std::string>()->default_value(kDefaultConfig), "Configuration file");
  po::positional_options_description positional;
  positional.add("config", -1);
  po::variables_map values;
  try {
    po::store(po::command_line_parser(argc, argv).options(options).positional(positional).run(), values);
    po::notify(values);
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n" << options << std::endl;
    return 2;
  }
  if (values.count("help")) {
    std::cout << options << std::endl;
    return 1;
  }

  if (!take_single_instance()) return 1;
  arm_signal_waits();
  start_signals_thread();

  const std::string program = argc > 0 ? argv[0] : filesystem::install_path();
  filesystem::set_program(program, values.count("dir") ? values["dir"].as<std::string>() : program);
  const std::string program_path = filesystem::install_path();
  program_path.copy(program_file, sizeof program_file - 1);

  const std::string config_path = filesystem::absolute(values["config"].as<std::string>());
  std::string configuration = "<root/>";
  if (filesystem::exists(config_path)) {
    std::string error;
    // Anything but a regular file of a sane size (a FIFO, a device, a
    // folder) would block the start or fill the memory: read as empty.
    if (!filesystem::read_regular_file(config_path, configuration, kConfigMaxBytes, error)) {
      LOG("Error: ", "Configuration '", config_path, "' not read: ", error);
      configuration.clear();
    }
  }

  try {
    xtime::now(xtime::cached_ns);
    {
      FormatXML format(configuration);
      root = dynamic_cast<Node*>(format.flushToVertex(nullptr));
    }
    if (root.load() == nullptr) {
      std::cerr << "Root failed to construct" << std::endl;
      end_signals_thread();
      return -1;
    }
    Node* node = root.load();
    LOG("PID:", ::getpid(), " ", xtime::build_version());
    xtime::now(xtime::cached_ns);
    node->watchFile(program_path, kProgramFileMask, on_program_file);
    node->init();
    LOG("System Initialized");
  } catch (...) {
    std::cerr << logging::exception_text() << std::endl;
    end_signals_thread();
    return -1;
  }
  ham::heartbeat_thread();

  while (s.running.load()) {
    std::this_thread::sleep_for(100ms);
    std::this_thread::yield();
  }
  return shutdown() ? 0 : 1;
}
