#pragma once
// The device's resource-manager library, on Linux. On the device a server
// inside the program attaches a path prefix ("/io", "/api") and its handlers
// answer the open, read, write, stat, seek and close requests of every client
// of the names below it. Here the same handlers serve requests that come from
// the path calls of this process (std/platform/mounts.h) and, where usable,
// from a real file-system mount (the file view).
//
// This header holds the request model: the client's credentials, the request
// messages, the file attribute and the open control block, the handler tables,
// the replies, and the library's default operations that handlers call
// (access checks as a POSIX kernel makes them, verify, default read and stat).
//
// Status values are the host's errno constants. A handler returns EOK or an
// errno (the client gets that status and no data), or one of the reply codes
// below: `reply_parts(n)` (status and data from the context's parts) or
// `kNoReply` (the handler replied itself through MsgReply).
//
// Only the table entries that the program's servers use exist: connect open;
// I/O read, write, stat, lseek and close_ocb. The tables still carry the
// device's entry counts, which the servers pass to iofunc_func_init.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace resmgr {

constexpr int EOK = 0;

// --- credentials ------------------------------------------------------------------
struct client_info {
  uid_t uid = 0;
  gid_t gid = 0;
};
// The effective credentials of this process.
client_info process_credentials();

// --- attribute, mount record and open control block --------------------------------
struct resmgr_context_t;
struct iofunc_attr_t;
struct iofunc_ocb_t;

// The allocation functions of a mount record's files.
struct iofunc_funcs_t {
  unsigned nfuncs = 0;
  iofunc_ocb_t* (*ocb_calloc)(resmgr_context_t* ctp, iofunc_attr_t* attr) = nullptr;
  void (*ocb_free)(iofunc_ocb_t* ocb) = nullptr;
};

struct iofunc_mount_t {
  std::uint32_t flags = 0;
  std::uint32_t conf = 0;
  dev_t dev = 0;
  std::int32_t blocksize = 0;
  iofunc_funcs_t* funcs = nullptr;
};

// Attribute flags: which times are due for an update.
constexpr std::uint32_t IOFUNC_ATTR_ATIME = 0x2;
constexpr std::uint32_t IOFUNC_ATTR_MTIME = 0x4;
constexpr std::uint32_t IOFUNC_ATTR_CTIME = 0x8;

struct iofunc_attr_t {
  mode_t mode = 0;
  std::int64_t nbytes = 0;
  std::uint32_t flags = 0;
  iofunc_mount_t* mount = nullptr;
  uid_t uid = 0;
  gid_t gid = 0;
  std::int64_t atime = 0;
  std::int64_t mtime = 0;
  std::int64_t ctime = 0;
  std::uint64_t inode = 0;
  std::uint32_t nlink = 1;
};

// Open flags of an ocb: the access granted at open (read, write).
constexpr std::int32_t _IO_FLAG_RD = 0x1;
constexpr std::int32_t _IO_FLAG_WR = 0x2;

struct iofunc_ocb_t {
  iofunc_attr_t* attr = nullptr;
  std::int32_t ioflag = 0;
  std::int64_t offset = 0;
  std::uint16_t sflag = 0;
  std::uint16_t flags = 0;
};

// --- messages ---------------------------------------------------------------------
constexpr std::uint16_t _IO_CONNECT_OPEN = 2;
constexpr std::uint32_t _FTYPE_ANY = 0;
constexpr std::uint32_t _IO_XTYPE_MASK = 0xff;
constexpr std::uint32_t _IO_XTYPE_NONE = 0;
constexpr std::uint16_t _IO_READ = 0x101;
constexpr std::uint16_t _IO_WRITE = 0x102;

// The open request. ioflag holds the access as the device counts it (the
// host's O_ACCMODE value + 1: _IO_FLAG_RD, _IO_FLAG_WR or both) and the other
// open flags; path is the name below the mount, without a leading "/".
struct io_open_t {
  std::uint16_t subtype = _IO_CONNECT_OPEN;
  std::uint32_t file_type = _FTYPE_ANY;
  std::int32_t ioflag = _IO_FLAG_RD;
  std::uint32_t mode = 0;
  std::string path;
};

struct io_read_t {
  struct {
    std::uint16_t type = _IO_READ;
    std::uint16_t combine_len = 0;
    std::int32_t nbytes = 0;
    std::uint32_t xtype = _IO_XTYPE_NONE;
    std::uint32_t zero = 0;
  } i;
};

// The write header; the written bytes follow it in the message and are read
// with resmgr_msgread from offset sizeof(io_write_t).
struct io_write_t {
  struct {
    std::uint16_t type = _IO_WRITE;
    std::uint16_t combine_len = 0;
    std::int32_t nbytes = 0;
    std::uint32_t xtype = _IO_XTYPE_NONE;
    std::uint32_t zero = 0;
  } i;
};
static_assert(sizeof(io_write_t) == 16);

struct stat_t {
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t nlink = 0;
  std::int64_t atime = 0;
  std::int64_t mtime = 0;
  std::int64_t ctime = 0;
};

struct io_stat_t {
  stat_t o;  // the reply
};

struct io_lseek_t {
  std::int64_t offset = 0;
  int whence = 0;  // SEEK_SET, SEEK_CUR, SEEK_END
  std::int64_t o = 0;  // the reply: the new offset
};

// --- directory records -------------------------------------------------------------
// One entry of a directory read, as the device lays it out (little-endian):
// the name starts at byte 20 and ends with a NUL; records follow each other
// at d_reclen steps, d_reclen a multiple of 4.
struct dirent_header {
  std::uint64_t d_ino;
  std::uint64_t d_offset;
  std::uint16_t d_reclen;
  std::uint16_t d_namelen;
};
constexpr std::size_t kDirentNameOffset = 20;

// --- context and replies ------------------------------------------------------------
struct iov_t {
  const void* base = nullptr;
  std::size_t len = 0;
};
inline void SETIOV(iov_t* iov, const void* base, std::size_t len) {
  iov->base = base;
  iov->len = len;
}

constexpr int kNoReply = -1;
constexpr int kMaxParts = 10;
constexpr int reply_parts(int n) { return -2 - n; }

// One received request as a handler sees it.
struct resmgr_context_t {
  int rcvid = 0;
  client_info info;
  // The whole message as received (for resmgr_msgread).
  const char* msg = nullptr;
  std::size_t msg_size = 0;
  // Parts of a reply_parts reply and the status that goes with it (the read
  // or written byte count).
  iov_t iov[kMaxParts];
  long status = 0;
  // Set by the library's default open when it bound an ocb to the client.
  iofunc_ocb_t* bound_ocb = nullptr;
  // A reply sent through MsgReply.
  bool replied = false;
  long reply_status = 0;
  std::string reply;
};

inline void set_nbytes(resmgr_context_t* ctp, long n) { ctp->status = n; }

// What the client receives for a handler's result: the reply's bytes into
// `data` and its status (a byte count, or EOK), or -errno for a refusal.
long collect_reply(resmgr_context_t* ctp, int result, std::string& data);

// Copies up to `size` bytes of the message from `offset`; the count copied.
long resmgr_msgread(resmgr_context_t* ctp, void* buffer, std::size_t size, std::size_t offset);
// Replies at once with the status and the bytes; a handler that calls it
// returns kNoReply.
int MsgReply(resmgr_context_t* ctp, long status, const void* data, std::size_t size);

// --- handler tables -------------------------------------------------------------------
constexpr unsigned _RESMGR_CONNECT_NFUNCS = 8;
constexpr unsigned _RESMGR_IO_NFUNCS = 33;

struct resmgr_connect_funcs_t {
  unsigned nfuncs = 0;
  int (*open)(resmgr_context_t* ctp, io_open_t* msg, iofunc_attr_t* handle, void* extra) = nullptr;
};

struct resmgr_io_funcs_t {
  unsigned nfuncs = 0;
  int (*read)(resmgr_context_t* ctp, io_read_t* msg, iofunc_ocb_t* ocb) = nullptr;
  int (*write)(resmgr_context_t* ctp, io_write_t* msg, iofunc_ocb_t* ocb) = nullptr;
  int (*close_ocb)(resmgr_context_t* ctp, void* reserved, iofunc_ocb_t* ocb) = nullptr;
  int (*stat)(resmgr_context_t* ctp, io_stat_t* msg, iofunc_ocb_t* ocb) = nullptr;
  int (*lseek)(resmgr_context_t* ctp, io_lseek_t* msg, iofunc_ocb_t* ocb) = nullptr;
};

// Fills both tables with the library's defaults (an open that refuses with
// ENOSYS; default read, write, stat, seek and close).
void iofunc_func_init(unsigned nconnect, resmgr_connect_funcs_t* connect, unsigned nio, resmgr_io_funcs_t* io);

// --- default operations ---------------------------------------------------------------
// Initialises the attribute with the mode; the owner is the client's when
// given, else the parent attribute's, else root. Times are set to now.
void iofunc_attr_init_sized(iofunc_attr_t* attr, mode_t mode, const iofunc_attr_t* dattr, const client_info* info,
                            std::size_t size);
// The credentials of the request's client.
int iofunc_client_info(resmgr_context_t* ctp, int ioflag, client_info* info);
// EOK when the credentials grant every access asked for in `access`
// (_IO_FLAG_RD, _IO_FLAG_WR) by the mode: uid 0 passes read and write
// checks; otherwise the owner, group or other bits decide, as the uid and
// gid match the attribute. EACCES otherwise.
int iofunc_check_access(const iofunc_attr_t* attr, std::int32_t access, const client_info& info);
// Checks the access against the attribute, allocates an ocb through the
// mount record's ocb_calloc (plain allocation without one), fills it and
// binds it to the client.
int iofunc_open_default(resmgr_context_t* ctp, io_open_t* msg, iofunc_attr_t* attr, void* extra);
// EBADF when the file was not opened for reading (writing).
int iofunc_read_verify(resmgr_context_t* ctp, io_read_t* msg, iofunc_ocb_t* ocb, int* nonblock);
int iofunc_write_verify(resmgr_context_t* ctp, io_write_t* msg, iofunc_ocb_t* ocb, int* nonblock);
// Zero bytes (end of file).
int iofunc_read_default(resmgr_context_t* ctp, io_read_t* msg, iofunc_ocb_t* ocb);
// Takes the bytes, changes nothing.
int iofunc_write_default(resmgr_context_t* ctp, io_write_t* msg, iofunc_ocb_t* ocb);
// The attribute's mode, size, owner and times as the reply.
int iofunc_stat_default(resmgr_context_t* ctp, io_stat_t* msg, iofunc_ocb_t* ocb);
// Moves the offset (SEEK_END counts from the attribute's size); EINVAL for a
// negative result.
int iofunc_lseek_default(resmgr_context_t* ctp, io_lseek_t* msg, iofunc_ocb_t* ocb);
// Releases the ocb through the mount record's ocb_free (plain release
// without one).
int iofunc_close_ocb_default(resmgr_context_t* ctp, void* reserved, iofunc_ocb_t* ocb);

// --- dispatch ------------------------------------------------------------------------
// A server's dispatch: the requests for the paths it attached wait in its
// queue until its thread takes them one at a time (dispatch_block) and runs
// the handler of each (dispatch_handler), which answers the client. A client
// on the serving thread itself (a handler whose work makes a request of the
// same server) is served at once instead of waiting for itself.
struct dispatch_t;
struct dispatch_context_t;

// Attach attributes.
struct resmgr_attr_t {
  unsigned flags = 0;
  unsigned nparts_max = 0;
  unsigned msg_max_size = 0;
};
// The path is a directory whose names below it come to this server; the
// process's own opens resolve to it.
constexpr unsigned _RESMGR_FLAG_DIR = 0x100;
constexpr unsigned _RESMGR_FLAG_SELF = 0x200;

// Null with errno set when it cannot be made.
dispatch_t* dispatch_create();
// Attaches the path with the handler tables and the mount attribute (handed
// to the open handler). The link id, or -1 with errno EBUSY when a server
// holds the path already.
int resmgr_attach(dispatch_t* dpp, const resmgr_attr_t* attr, const char* path, unsigned file_type, unsigned flags,
                  const resmgr_connect_funcs_t* connect, const resmgr_io_funcs_t* io, iofunc_attr_t* handle);
dispatch_context_t* dispatch_context_alloc(dispatch_t* dpp);
// The context with the next request, or null with errno EINTR once
// dispatch_unblock was called (each unblock ends one wait).
dispatch_context_t* dispatch_block(dispatch_context_t* ctp);
// Runs the handler of the request and answers its client.
int dispatch_handler(dispatch_context_t* ctp);
// Makes a blocked (or the next) dispatch_block return null; any thread.
void dispatch_unblock(dispatch_context_t* ctp);
void dispatch_context_free(dispatch_context_t* ctp);
// Detaches the path: its clients are refused from now on, requests still
// waiting are answered ENOENT, and descriptors left open are closed through
// the server's close handler. 0, or -1 with errno EINVAL for an unknown id.
int resmgr_detach(dispatch_t* dpp, int id, unsigned flags);
// 0, or -1 with errno EBUSY while a path is still attached.
int dispatch_destroy(dispatch_t* dpp);

// --- requests of clients ---------------------------------------------------------------
// What the path calls and the file view send to a mount.
struct mount_t;

struct request_t {
  enum class Kind { Open, Read, Write, Stat, Seek, Close };
  Kind kind = Kind::Open;
  client_info info;
  io_open_t open;                 // Open
  iofunc_ocb_t* ocb = nullptr;    // every other kind; Open: the bound ocb
  std::int32_t nbytes = 0;        // Read
  std::uint32_t xtype = 0;        // Read, Write
  std::string data;               // Write: the bytes; replies: the reply's bytes
  std::int64_t offset = 0;        // Seek
  int whence = 0;                 // Seek
  long status = 0;                // the reply's status, or -errno
};

// The mount serving the device path (its prefix, or a name below it) and the
// name below the prefix ("" for the prefix itself); null when none does.
std::shared_ptr<mount_t> find_mount(const std::string& path, std::string& below);
// The path the mount was attached with.
std::string mount_path(const mount_t& mount);
// Sends the request and waits for the answer (in request.status and
// request.data). -ENOENT when the mount was detached before serving it.
void submit(const std::shared_ptr<mount_t>& mount, request_t& request);

}  // namespace resmgr
