#pragma once
// The device's path space as the program's own parts see it. Servers inside
// the program attach a path prefix ("/io", "/api") through the dispatch layer
// (std/platform/resmgr.h); every path at or below an attached prefix is
// served by that server's handlers on its dispatch thread, every other path
// is the file under the device root (std/device.h, through its confinement
// rule: ".." and links never lead out of the root).
//
// The calls mirror the device's: open with the client's credentials and
// flags, then read, write, seek, stat and close the descriptor. Descriptors
// are this layer's own numbers, not the host's. On failure a call returns -1
// (false) with errno set to the server's or the host's status.
//
// Qnet's view of other controllers is part of the path space: "/net/<host>/<rest>"
// is "/<rest>" of this controller when <host> is its own host name (so
// "/net/<own host>/io" reaches its own IO server); for any other host it is
// the file below the folder "/net/<host>" under the device root, which stands
// for that controller (a link to its device root) and which <rest> never
// leaves.
//
// Threads: any thread may call; a request to a mount waits for that mount's
// thread to serve it (a server's own thread is served at once).

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "std/StringView.h"
#include "std/platform/resmgr.h"

namespace mounts {

struct Stat {
  std::uint32_t mode = 0;
  std::int64_t size = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::int64_t mtime = 0;
};

// flags: the host's open flags (O_RDONLY, O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, ...).
int open(StringView device_path, int flags, const resmgr::client_info& client = resmgr::process_credentials(),
         mode_t create_mode = 0644);
// Bytes read (0 at the end), or -1.
long read(int fd, void* buffer, std::size_t size);
// Bytes taken, or -1.
long write(int fd, const void* data, std::size_t size);
// The new offset, or -1.
std::int64_t seek(int fd, std::int64_t offset, int whence);
int fstat(int fd, Stat& out);
// A host file is cut to the size; a served file takes a cut to 0 and ignores
// it (each write there is a whole document), and refuses other sizes (EINVAL).
int ftruncate(int fd, std::int64_t size);
int close(int fd);
// Waits at most timeout_ms until the descriptor is ready for the events
// (POLLIN, POLLOUT): > 0 ready, 0 timed out, -1 failed. A descriptor of a
// mount is always ready: each of its requests waits for the mount's thread.
int wait(int fd, short events, int timeout_ms);

// The host file of a device path that no mount serves, for handing to a
// command; "" with errno set when a mount serves it or the confinement rule
// refuses it.
std::string host_path(StringView device_path);

// Without access to the content (as stat(2) needs none).
int stat(StringView device_path, Stat& out, const resmgr::client_info& client = resmgr::process_credentials());
bool exists(StringView device_path);
bool is_directory(StringView device_path);
// The names in the directory, in its order; false when it cannot be read.
bool read_dir(StringView device_path, std::vector<std::string>& names);

// --- whole contents ----------------------------------------------------------------
// Under a mount the client's credentials decide what may be opened; outside
// every mount the file is the process's.
bool read_file(StringView device_path, std::string& out,
               const resmgr::client_info& client = resmgr::process_credentials());
// Outside a mount, through a temporary file renamed over the path; under a
// mount, one write of the whole text.
bool write_file(StringView device_path, StringView text,
                const resmgr::client_info& client = resmgr::process_credentials());

// --- one mount only ------------------------------------------------------------------
// The same calls addressed to one mount by the name below its prefix; never
// the file under the device root. Once the mount is detached they fail with
// ENOENT. The file view serves its mount through these: a request of the view
// that fell through to the host path would come back into the view itself and
// wait on its own thread.
int open_on(const std::shared_ptr<resmgr::mount_t>& mount, const std::string& below, int flags,
            const resmgr::client_info& client);
int stat_on(const std::shared_ptr<resmgr::mount_t>& mount, const std::string& below, Stat& out,
            const resmgr::client_info& client);
bool read_dir_on(const std::shared_ptr<resmgr::mount_t>& mount, const std::string& below,
                 std::vector<std::string>& names, const resmgr::client_info& client);

}  // namespace mounts
