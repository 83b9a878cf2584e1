#define FUSE_USE_VERSION 31
#include "std/platform/file_view.h"

#include <fcntl.h>
#include <fuse3/fuse.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/platform/mounts.h"

namespace file_view {

struct View::State {
  std::string device_path;
  std::string host_path;
  struct fuse* fuse = nullptr;
  std::thread thread;
  std::atomic<bool> mounted{false};
  std::atomic<bool> looping{false};
};

namespace {

constexpr unsigned kViewMaxWrite = 131072;

// Wakes a loop that waits for a request which will not come (a file of the
// view still held open keeps the connection after the unmount): the read is
// interrupted and the loop sees that it is to end.
int view_wake_signal() { return SIGRTMIN + 6; }

void view_install_wake_handler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the read must return
    return ::sigaction(view_wake_signal(), &action, nullptr) == 0;
  }();
  (void)installed;
}

View::State* view_state() { return static_cast<View::State*>(fuse_get_context()->private_data); }

resmgr::client_info view_caller() {
  const fuse_context* context = fuse_get_context();
  return resmgr::client_info{context->uid, context->gid};
}

// The device path of a path of the view ("/" is the mount itself).
std::string view_device_path(const char* path) {
  const std::string& prefix = view_state()->device_path;
  return std::strcmp(path, "/") == 0 ? prefix : prefix + path;
}

int view_errno() { return errno ? -errno : -EIO; }

void* view_init(fuse_conn_info* connection, fuse_config* config) {
  connection->max_write = kViewMaxWrite;
  config->direct_io = 1;
  config->kernel_cache = 0;
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return fuse_get_context()->private_data;
}

int view_getattr(const char* path, struct stat* out, fuse_file_info*) {
  std::memset(out, 0, sizeof(*out));
  mounts::Stat s;
  errno = 0;
  const bool found = mounts::stat(view_device_path(path), s, view_caller()) == 0;
  // The mount itself is a folder, whatever its server makes of the name.
  if (std::strcmp(path, "/") == 0 && (!found || !S_ISDIR(s.mode))) {
    out->st_mode = S_IFDIR | 0555;
    out->st_nlink = 2;
    out->st_uid = ::geteuid();
    out->st_gid = ::getegid();
    return 0;
  }
  if (!found) return view_errno();
  out->st_mode = s.mode;
  out->st_size = s.size;
  out->st_uid = s.uid;
  out->st_gid = s.gid;
  out->st_nlink = S_ISDIR(s.mode) ? 2 : 1;
  out->st_mtime = out->st_atime = out->st_ctime = s.mtime;
  return 0;
}

int view_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  const std::string device_path = view_device_path(path);
  std::vector<std::string> names;
  errno = 0;
  if (!mounts::is_directory(device_path)) return std::strcmp(path, "/") == 0 ? 0 : -ENOTDIR;
  if (!mounts::read_dir(device_path, names)) return view_errno();
  for (const std::string& name : names) fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int view_open(const char* path, fuse_file_info* info) {
  errno = 0;
  const int fd = mounts::open(view_device_path(path), info->flags & O_ACCMODE, view_caller());
  if (fd < 0) return view_errno();
  info->fh = static_cast<std::uint64_t>(fd);
  info->direct_io = 1;
  return 0;
}

int view_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  const int fd = static_cast<int>(info->fh);
  errno = 0;
  if (mounts::seek(fd, offset, SEEK_SET) < 0) return view_errno();
  const long n = mounts::read(fd, buffer, size);
  return n < 0 ? view_errno() : static_cast<int>(n);
}

int view_write(const char*, const char* data, size_t size, off_t, fuse_file_info* info) {
  errno = 0;
  const long n = mounts::write(static_cast<int>(info->fh), data, size);
  return n < 0 ? view_errno() : static_cast<int>(n);
}

// `echo >` cuts the file before it writes: each write is a whole document.
int view_truncate(const char*, off_t size, fuse_file_info*) { return size == 0 ? 0 : -EINVAL; }

int view_release(const char*, fuse_file_info* info) {
  mounts::close(static_cast<int>(info->fh));
  return 0;
}

const fuse_operations& view_operations() {
  static const fuse_operations operations = [] {
    fuse_operations o{};
    o.init = view_init;
    o.getattr = view_getattr;
    o.readdir = view_readdir;
    o.open = view_open;
    o.read = view_read;
    o.write = view_write;
    o.truncate = view_truncate;
    o.release = view_release;
    return o;
  }();
  return operations;
}

void view_not_mounted(const std::string& device_path, const std::string& reason) {
  LOG("The file view of ", device_path, " is not mounted: ", reason, "; it is served in process only");
}

}  // namespace

View::View() : state_(std::make_unique<State>()) {}

View::~View() { stop(); }

bool View::start(const std::string& device_path) {
  if (state_->mounted.load()) return true;
  if (device::root() == "/") {
    view_not_mounted(device_path, "the device root is the host's own root");
    return false;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    view_not_mounted(device_path, "/dev/fuse cannot be used (" + logging::errno_text() + ")");
    return false;
  }
  const std::string host = device::path(device_path);
  // A view left behind by a run that was killed.
  ::umount2(host.c_str(), MNT_DETACH);
  filesystem::create_dir(host);

  state_->device_path = device_path;
  state_->host_path = host;
  const char* argv[] = {"qva", "-odefault_permissions", "-ofsname=qva"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  state_->fuse = fuse_new(&args, &view_operations(), sizeof(fuse_operations), state_.get());
  if (!state_->fuse) {
    view_not_mounted(device_path, "the file system could not be made");
    return false;
  }
  if (fuse_mount(state_->fuse, host.c_str()) != 0) {
    fuse_destroy(state_->fuse);
    state_->fuse = nullptr;
    view_not_mounted(device_path, "/dev/fuse cannot be used (" + logging::errno_text() + ")");
    return false;
  }
  view_install_wake_handler();
  state_->mounted.store(true);
  state_->looping.store(true);
  State* state = state_.get();
  state_->thread = std::thread([state] {
    fuse_loop(state->fuse);
    state->looping.store(false);
  });
  return true;
}

void View::stop() {
  if (!state_->mounted.exchange(false)) return;
  fuse_exit(state_->fuse);
  // Unmounting ends the connection, which wakes the loop.
  ::umount2(state_->host_path.c_str(), MNT_DETACH);
  for (int i = 0; i < 500 && state_->looping.load(); ++i) {
    ::pthread_kill(state_->thread.native_handle(), view_wake_signal());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (state_->thread.joinable()) state_->thread.join();
  fuse_unmount(state_->fuse);
  fuse_destroy(state_->fuse);
  state_->fuse = nullptr;
}

bool View::isMounted() const { return state_->mounted.load(); }

std::string View::hostPath() const { return state_->mounted.load() ? state_->host_path : std::string(); }

}  // namespace file_view
