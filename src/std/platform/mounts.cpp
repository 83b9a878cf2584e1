#include "std/platform/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "std/device.h"
#include "std/filesystem.h"
#include "std/network.h"

namespace mounts {

namespace {

// One descriptor: a host file, or an ocb of a mount.
struct Descriptor {
  int fd = -1;
  std::shared_ptr<resmgr::mount_t> mount;
  resmgr::iofunc_ocb_t* ocb = nullptr;
  resmgr::client_info client;
};

struct DescriptorTable {
  std::mutex mutex;
  std::map<int, Descriptor> open;
  int next = 3;
};

DescriptorTable& descriptors() {
  static DescriptorTable table;
  return table;
}

int add_descriptor(Descriptor descriptor) {
  DescriptorTable& t = descriptors();
  std::lock_guard<std::mutex> lock(t.mutex);
  while (t.open.count(t.next) || t.next < 3) t.next = t.next < 3 || t.next == 0x7fffffff ? 3 : t.next + 1;
  const int fd = t.next++;
  t.open.emplace(fd, std::move(descriptor));
  return fd;
}

bool find_descriptor(int fd, Descriptor& out) {
  DescriptorTable& t = descriptors();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto found = t.open.find(fd);
  if (found == t.open.end()) {
    errno = EBADF;
    return false;
  }
  out = found->second;
  return true;
}

// The host's and the device's stat records as this layer's.
Stat stat_of(const struct stat& s) { return Stat{s.st_mode, s.st_size, s.st_uid, s.st_gid, s.st_mtime}; }

// The stat record a mount answered with; false when the reply is too short.
bool stat_of_reply(const std::string& reply, Stat& out) {
  if (reply.size() < sizeof(resmgr::stat_t)) return false;
  resmgr::stat_t s;
  std::memcpy(&s, reply.data(), sizeof(s));
  out = Stat{s.mode, s.size, s.uid, s.gid, s.mtime};
  return true;
}

int mount_call_fail(long status) {
  errno = static_cast<int>(-status);
  return -1;
}

// The access of host open flags as the device counts it.
std::int32_t device_ioflag(int flags) {
  return static_cast<std::int32_t>(((flags & O_ACCMODE) + 1) | (flags & ~O_ACCMODE));
}

// Opens on the mount; the ocb, or null with errno set.
resmgr::iofunc_ocb_t* open_on_mount(const std::shared_ptr<resmgr::mount_t>& mount, const std::string& below,
                                    std::int32_t ioflag, mode_t mode, const resmgr::client_info& client) {
  resmgr::request_t request;
  request.kind = resmgr::request_t::Kind::Open;
  request.info = client;
  request.open.ioflag = ioflag;
  request.open.mode = mode;
  request.open.path = below;
  resmgr::submit(mount, request);
  if (request.status < 0) {
    mount_call_fail(request.status);
    return nullptr;
  }
  return request.ocb;
}

long request_on(const Descriptor& d, resmgr::request_t& request) {
  request.ocb = d.ocb;
  request.info = d.client;
  resmgr::submit(d.mount, request);
  return request.status;
}

void close_on_mount(const std::shared_ptr<resmgr::mount_t>& mount, resmgr::iofunc_ocb_t* ocb,
                    const resmgr::client_info& client) {
  resmgr::request_t request;
  request.kind = resmgr::request_t::Kind::Close;
  request.ocb = ocb;
  request.info = client;
  resmgr::submit(mount, request);
}

bool stat_on_mount(const std::shared_ptr<resmgr::mount_t>& mount, const std::string& below, Stat& out,
                   const resmgr::client_info& client) {
  resmgr::iofunc_ocb_t* ocb = open_on_mount(mount, below, 0, 0, client);
  if (!ocb) return false;
  resmgr::request_t request;
  request.kind = resmgr::request_t::Kind::Stat;
  request.ocb = ocb;
  request.info = client;
  resmgr::submit(mount, request);
  const int saved = request.status < 0 ? static_cast<int>(-request.status) : 0;
  close_on_mount(mount, ocb, client);
  if (saved || !stat_of_reply(request.data, out)) {
    errno = saved ? saved : EIO;
    return false;
  }
  return true;
}

// A descriptor of a file opened on the mount, or -1 with errno set.
int open_mount_descriptor(const std::shared_ptr<resmgr::mount_t>& mount, const std::string& below, int flags,
                          mode_t create_mode, const resmgr::client_info& client) {
  if (!mount) return mount_call_fail(-ENOENT);
  resmgr::iofunc_ocb_t* ocb = open_on_mount(mount, below, device_ioflag(flags), create_mode, client);
  if (!ocb) return -1;
  Descriptor d;
  d.mount = mount;
  d.ocb = ocb;
  d.client = client;
  return add_descriptor(std::move(d));
}

// The host path of a device path outside every mount; "" (errno EACCES) when
// the confinement rule refuses it.
std::string confined_host_path(StringView device_path) {
  std::string host = device::confined(device_path);
  if (host.empty()) errno = EACCES;
  return host;
}

// A path of this controller's own Qnet folder as the path it stands for.
std::string qnet_route(StringView device_path) {
  const StringView prefix = "/net/";
  if (device_path.size() <= prefix.size() || device_path.substr(0, prefix.size()) != prefix)
    return device_path.str();
  const std::size_t end = device_path.find('/', prefix.size());
  const StringView host =
      device_path.substr(prefix.size(), end == StringView::npos ? StringView::npos : end - prefix.size());
  if (host != StringView(network::get_hostname())) return device_path.str();
  return end == StringView::npos ? std::string("/") : device_path.substr(end).str();
}

}  // namespace

std::string host_path(StringView device_path) {
  const std::string path = qnet_route(device_path);
  std::string below;
  if (resmgr::find_mount(path, below)) {
    errno = ENOENT;
    return {};
  }
  return confined_host_path(path);
}

int wait(int fd, short events, int timeout_ms) {
  Descriptor d;
  if (!find_descriptor(fd, d)) return -1;
  if (d.mount) return 1;
  pollfd entry{d.fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && (entry.revents & (POLLERR | POLLNVAL))) {
      errno = EIO;
      return -1;
    }
    return ready;
  }
}

int open_on(const std::shared_ptr<resmgr::mount_t>& mount, const std::string& below, int flags,
            const resmgr::client_info& client) {
  return open_mount_descriptor(mount, below, flags, 0644, client);
}

int open(StringView device_path, int flags, const resmgr::client_info& client, mode_t create_mode) {
  const std::string path = qnet_route(device_path);
  std::string below;
  if (auto mount = resmgr::find_mount(path, below)) return open_mount_descriptor(mount, below, flags, create_mode, client);
  const std::string host = confined_host_path(path);
  if (host.empty()) return -1;
  const int fd = ::open(host.c_str(), flags | O_CLOEXEC, create_mode);
  if (fd < 0) return -1;
  Descriptor d;
  d.fd = fd;
  d.client = client;
  return add_descriptor(std::move(d));
}

long read(int fd, void* buffer, std::size_t size) {
  Descriptor d;
  if (!find_descriptor(fd, d)) return -1;
  if (!d.mount) return ::read(d.fd, buffer, size);
  resmgr::request_t request;
  request.kind = resmgr::request_t::Kind::Read;
  request.nbytes = static_cast<std::int32_t>(std::min<std::size_t>(size, 0x7fffffff));
  const long status = request_on(d, request);
  if (status < 0) return mount_call_fail(status);
  const std::size_t n = std::min(size, request.data.size());
  std::memcpy(buffer, request.data.data(), n);
  return static_cast<long>(n);
}

long write(int fd, const void* data, std::size_t size) {
  Descriptor d;
  if (!find_descriptor(fd, d)) return -1;
  if (!d.mount) return ::write(d.fd, data, size);
  resmgr::request_t request;
  request.kind = resmgr::request_t::Kind::Write;
  request.data.assign(static_cast<const char*>(data), size);
  const long status = request_on(d, request);
  return status < 0 ? mount_call_fail(status) : status;
}

std::int64_t seek(int fd, std::int64_t offset, int whence) {
  Descriptor d;
  if (!find_descriptor(fd, d)) return -1;
  if (!d.mount) return ::lseek(d.fd, offset, whence);
  resmgr::request_t request;
  request.kind = resmgr::request_t::Kind::Seek;
  request.offset = offset;
  request.whence = whence;
  const long status = request_on(d, request);
  if (status < 0) return mount_call_fail(status);
  std::int64_t now = 0;
  if (request.data.size() >= sizeof(now)) std::memcpy(&now, request.data.data(), sizeof(now));
  return now;
}

int fstat(int fd, Stat& out) {
  Descriptor d;
  if (!find_descriptor(fd, d)) return -1;
  if (!d.mount) {
    struct stat s {};
    if (::fstat(d.fd, &s) != 0) return -1;
    out = stat_of(s);
    return 0;
  }
  resmgr::request_t request;
  request.kind = resmgr::request_t::Kind::Stat;
  const long status = request_on(d, request);
  if (status < 0) return mount_call_fail(status);
  return stat_of_reply(request.data, out) ? 0 : mount_call_fail(-EIO);
}

int ftruncate(int fd, std::int64_t size) {
  Descriptor d;
  if (!find_descriptor(fd, d)) return -1;
  if (!d.mount) return ::ftruncate(d.fd, static_cast<off_t>(size));
  if (size != 0) return mount_call_fail(-EINVAL);
  return 0;
}

int close(int fd) {
  Descriptor d;
  {
    DescriptorTable& t = descriptors();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto found = t.open.find(fd);
    if (found == t.open.end()) {
      errno = EBADF;
      return -1;
    }
    d = std::move(found->second);
    t.open.erase(found);
  }
  if (!d.mount) return ::close(d.fd);
  resmgr::request_t request;
  request.kind = resmgr::request_t::Kind::Close;
  const long status = request_on(d, request);
  return status < 0 ? mount_call_fail(status) : 0;
}

int stat_on(const std::shared_ptr<resmgr::mount_t>& mount, const std::string& below, Stat& out,
            const resmgr::client_info& client) {
  if (!mount) return mount_call_fail(-ENOENT);
  return stat_on_mount(mount, below, out, client) ? 0 : -1;
}

int stat(StringView device_path, Stat& out, const resmgr::client_info& client) {
  const std::string path = qnet_route(device_path);
  std::string below;
  if (auto mount = resmgr::find_mount(path, below)) return stat_on_mount(mount, below, out, client) ? 0 : -1;
  const std::string host = confined_host_path(path);
  struct stat s {};
  if (host.empty() || ::stat(host.c_str(), &s) != 0) return -1;
  out = stat_of(s);
  return 0;
}

bool exists(StringView device_path) {
  Stat ignored;
  return stat(device_path, ignored) == 0;
}

bool is_directory(StringView device_path) {
  Stat s;
  return stat(device_path, s) == 0 && S_ISDIR(s.mode);
}

bool read_dir_on(const std::shared_ptr<resmgr::mount_t>& mount, const std::string& below,
                 std::vector<std::string>& names, const resmgr::client_info& client) {
  names.clear();
  const int fd = open_on(mount, below, O_RDONLY, client);
  if (fd < 0) return false;
  std::string buffer(4096, '\0');
  bool ok = true;
  while (true) {
    const long n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    std::size_t at = 0;
    while (at + resmgr::kDirentNameOffset <= static_cast<std::size_t>(n)) {
      resmgr::dirent_header header;
      std::memcpy(&header, buffer.data() + at, sizeof(header));
      if (header.d_reclen == 0 || at + resmgr::kDirentNameOffset + header.d_namelen > static_cast<std::size_t>(n))
        break;
      names.emplace_back(buffer.data() + at + resmgr::kDirentNameOffset, header.d_namelen);
      at += header.d_reclen;
    }
  }
  close(fd);
  return ok;
}

bool read_dir(StringView device_path, std::vector<std::string>& names) {
  names.clear();
  const std::string path = qnet_route(device_path);
  std::string below;
  auto mount = resmgr::find_mount(path, below);
  if (!mount) {
    const std::string host = confined_host_path(path);
    if (host.empty() || !filesystem::is_directory(host)) return false;
    names = filesystem::read_dir(host);
    return true;
  }
  return read_dir_on(mount, below, names, resmgr::process_credentials());
}

bool read_file(StringView device_path, std::string& out, const resmgr::client_info& client) {
  const std::string path = qnet_route(device_path);
  std::string below;
  const auto mount = resmgr::find_mount(path, below);
  if (!mount) {
    const std::string host = confined_host_path(path);
    return !host.empty() && filesystem::read_file(host, out);
  }
  const int fd = open_on(mount, below, O_RDONLY, client);
  if (fd < 0) return false;
  std::string content;
  char buffer[65536];
  long n = 0;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) content.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  if (n < 0) return false;
  out = std::move(content);
  return true;
}

bool write_file(StringView device_path, StringView text, const resmgr::client_info& client) {
  const std::string path = qnet_route(device_path);
  std::string below;
  const auto mount = resmgr::find_mount(path, below);
  if (!mount) {
    const std::string host = confined_host_path(path);
    return !host.empty() && filesystem::write_file_atomic(host, text);
  }
  const int fd = open_on(mount, below, O_WRONLY, client);
  if (fd < 0) return false;
  const long n = write(fd, text.data(), text.size());
  close(fd);
  return n == static_cast<long>(text.size());
}

}  // namespace mounts
