#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "std/logging.h"
#include "std/platform/resmgr.h"

namespace resmgr {

// Named (not file-local) because the header's mount_t, dispatch_t and
// dispatch_context_t hold them.
struct pending_t {
  request_t* request = nullptr;
  std::shared_ptr<mount_t> mount;
  bool done = false;
};

struct dispatch_state {
  std::mutex mutex;
  std::condition_variable wake;  // the serving thread waits here
  std::condition_variable done;  // clients wait here for their answers
  std::deque<pending_t*> queue;
  int unblocks = 0;
  std::thread::id serving;
  int mounts = 0;
};

struct mount_t {
  std::string path;
  std::shared_ptr<dispatch_state> dispatch;
  resmgr_connect_funcs_t connect;
  resmgr_io_funcs_t io;
  iofunc_attr_t* handle = nullptr;
  int id = 0;
  // Guarded by the dispatch's mutex.
  bool attached = true;
  std::set<iofunc_ocb_t*> open;
};

struct dispatch_t {
  std::shared_ptr<dispatch_state> state = std::make_shared<dispatch_state>();
};

struct dispatch_context_t {
  dispatch_t* dpp = nullptr;
  pending_t* pending = nullptr;
};

namespace {

struct mount_registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<mount_t>, std::less<>> mounts;
  int next_id = 1;
};

mount_registry& mount_registry_instance() {
  static mount_registry r;
  return r;
}

// The path with "." and ".." elements and repeated separators taken out, so
// that a name cannot slip out of a mount or into one by spelling.
std::string lexically_normal(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out.append("/").append(part);
  return out.empty() ? "/" : out;
}

bool ocb_is_open(mount_t& mount, iofunc_ocb_t* ocb) {
  std::lock_guard<std::mutex> lock(mount.dispatch->mutex);
  return mount.attached && mount.open.count(ocb) != 0;
}

void serve_request(mount_t& mount, request_t& r) {
  resmgr_context_t ctp;
  ctp.info = r.info;
  int result = ENOSYS;
  std::string reply;
  // Open makes the handle and Close checks it under its own lock; every
  // other request needs a handle that is still open.
  const bool needs_open = r.kind != request_t::Kind::Open && r.kind != request_t::Kind::Close;
  if (needs_open && !ocb_is_open(mount, r.ocb)) {
    r.status = -EBADF;
    r.data.clear();
    return;
  }
  try {
    switch (r.kind) {
      case request_t::Kind::Open: {
        result = mount.connect.open ? mount.connect.open(&ctp, &r.open, mount.handle, nullptr) : ENOSYS;
        r.status = collect_reply(&ctp, result, reply);
        r.ocb = nullptr;
        if (r.status >= 0) {
          if (!ctp.bound_ocb) {
            r.status = -EIO;
          } else {
            r.ocb = ctp.bound_ocb;
            std::lock_guard<std::mutex> lock(mount.dispatch->mutex);
            mount.open.insert(r.ocb);
          }
        }
        break;
      }
      case request_t::Kind::Read: {
        io_read_t msg;
        msg.i.nbytes = r.nbytes;
        msg.i.xtype = r.xtype;
        result = mount.io.read ? mount.io.read(&ctp, &msg, r.ocb) : ENOSYS;
        r.status = collect_reply(&ctp, result, reply);
        break;
      }
      case request_t::Kind::Write: {
        io_write_t msg;
        msg.i.nbytes = static_cast<std::int32_t>(r.data.size());
        msg.i.xtype = r.xtype;
        std::string message(sizeof(msg), '\0');
        std::memcpy(message.data(), &msg, sizeof(msg));
        message += r.data;
        ctp.msg = message.data();
        ctp.msg_size = message.size();
        result = mount.io.write ? mount.io.write(&ctp, &msg, r.ocb) : ENOSYS;
        r.status = collect_reply(&ctp, result, reply);
        break;
      }
      case request_t::Kind::Stat: {
        io_stat_t msg;
        result = mount.io.stat ? mount.io.stat(&ctp, &msg, r.ocb) : ENOSYS;
        r.status = collect_reply(&ctp, result, reply);
        break;
      }
      case request_t::Kind::Seek: {
        io_lseek_t msg;
        msg.offset = r.offset;
        msg.whence = r.whence;
        result = mount.io.lseek ? mount.io.lseek(&ctp, &msg, r.ocb) : ENOSYS;
        r.status = collect_reply(&ctp, result, reply);
        break;
      }
      case request_t::Kind::Close: {
        {
          std::lock_guard<std::mutex> lock(mount.dispatch->mutex);
          if (!mount.attached || mount.open.erase(r.ocb) == 0) {
            r.status = -EBADF;
            break;
          }
        }
        result = mount.io.close_ocb ? mount.io.close_ocb(&ctp, nullptr, r.ocb) : EOK;
        r.status = collect_reply(&ctp, result, reply);
        break;
      }
    }
  } catch (...) {
    LOG("Error: ", "Request to ", mount.path, " failed: ", logging::exception_text());
    r.status = -EIO;
  }
  r.data = std::move(reply);
}

}  // namespace

dispatch_t* dispatch_create() { return new dispatch_t; }

int resmgr_attach(dispatch_t* dpp, const resmgr_attr_t*, const char* path, unsigned, unsigned,
                  const resmgr_connect_funcs_t* connect, const resmgr_io_funcs_t* io, iofunc_attr_t* handle) {
  if (!dpp || !path || !connect || !io) {
    errno = EINVAL;
    return -1;
  }
  auto mount = std::make_shared<mount_t>();
  mount->path = lexically_normal(path);
  mount->dispatch = dpp->state;
  mount->connect = *connect;
  mount->io = *io;
  mount->handle = handle;
  mount_registry& r = mount_registry_instance();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.mounts.count(mount->path)) {
    errno = EBUSY;
    return -1;
  }
  mount->id = r.next_id++;
  r.mounts.emplace(mount->path, mount);
  std::lock_guard<std::mutex> dispatch_lock(dpp->state->mutex);
  ++dpp->state->mounts;
  return mount->id;
}

dispatch_context_t* dispatch_context_alloc(dispatch_t* dpp) {
  if (!dpp) {
    errno = EINVAL;
    return nullptr;
  }
  auto* ctp = new dispatch_context_t;
  ctp->dpp = dpp;
  return ctp;
}

dispatch_context_t* dispatch_block(dispatch_context_t* ctp) {
  dispatch_state& d = *ctp->dpp->state;
  std::unique_lock<std::mutex> lock(d.mutex);
  d.serving = std::this_thread::get_id();
  d.wake.wait(lock, [&d] { return d.unblocks > 0 || !d.queue.empty(); });
  if (d.unblocks > 0) {
    --d.unblocks;
    errno = EINTR;
    return nullptr;
  }
  ctp->pending = d.queue.front();
  d.queue.pop_front();
  return ctp;
}

int dispatch_handler(dispatch_context_t* ctp) {
  pending_t* pending = ctp->pending;
  if (!pending) return -1;
  ctp->pending = nullptr;
  serve_request(*pending->mount, *pending->request);
  dispatch_state& d = *ctp->dpp->state;
  std::lock_guard<std::mutex> lock(d.mutex);
  pending->done = true;
  d.done.notify_all();
  return 0;
}

void dispatch_unblock(dispatch_context_t* ctp) {
  if (!ctp) return;
  dispatch_state& d = *ctp->dpp->state;
  std::lock_guard<std::mutex> lock(d.mutex);
  ++d.unblocks;
  d.wake.notify_all();
}

void dispatch_context_free(dispatch_context_t* ctp) { delete ctp; }

int resmgr_detach(dispatch_t* dpp, int id, unsigned) {
  std::shared_ptr<mount_t> mount;
  {
    mount_registry& r = mount_registry_instance();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.mounts.begin(); it != r.mounts.end(); ++it) {
      if (it->second->id == id && it->second->dispatch == dpp->state) {
        mount = it->second;
        r.mounts.erase(it);
        break;
      }
    }
  }
  if (!mount) {
    errno = EINVAL;
    return -1;
  }
  std::set<iofunc_ocb_t*> left;
  {
    dispatch_state& d = *dpp->state;
    std::lock_guard<std::mutex> lock(d.mutex);
    mount->attached = false;
    --d.mounts;
    for (auto it = d.queue.begin(); it != d.queue.end();) {
      if ((*it)->mount == mount) {
        (*it)->request->status = -ENOENT;
        (*it)->done = true;
        it = d.queue.erase(it);
      } else {
        ++it;
      }
    }
    left.swap(mount->open);
    d.done.notify_all();
  }
  for (iofunc_ocb_t* ocb : left) {
    resmgr_context_t ctp;
    if (mount->io.close_ocb) mount->io.close_ocb(&ctp, nullptr, ocb);
  }
  return 0;
}

int dispatch_destroy(dispatch_t* dpp) {
  if (!dpp) {
    errno = EINVAL;
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(dpp->state->mutex);
    if (dpp->state->mounts > 0) {
      errno = EBUSY;
      return -1;
    }
  }
  delete dpp;
  return 0;
}

std::shared_ptr<mount_t> find_mount(const std::string& path, std::string& below) {
  if (path.empty() || path[0] != '/') return nullptr;
  const std::string normal = lexically_normal(path);
  mount_registry& r = mount_registry_instance();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::shared_ptr<mount_t> best;
  for (const auto& [prefix, mount] : r.mounts) {
    const bool under = normal == prefix || prefix == "/" ||
                       (normal.size() > prefix.size() && normal.compare(0, prefix.size(), prefix) == 0 &&
                        normal[prefix.size()] == '/');
    if (under && (!best || prefix.size() > best->path.size())) best = mount;
  }
  if (best) {
    below = normal.size() > best->path.size() ? normal.substr(best->path.size()) : std::string();
    while (!below.empty() && below[0] == '/') below.erase(0, 1);
  }
  return best;
}

std::string mount_path(const mount_t& mount) { return mount.path; }

void submit(const std::shared_ptr<mount_t>& mount, request_t& request) {
  dispatch_state& d = *mount->dispatch;
  std::unique_lock<std::mutex> lock(d.mutex);
  if (!mount->attached) {
    request.status = -ENOENT;
    return;
  }
  if (d.serving == std::this_thread::get_id()) {
    lock.unlock();
    serve_request(*mount, request);
    return;
  }
  pending_t pending;
  pending.request = &request;
  pending.mount = mount;
  d.queue.push_back(&pending);
  d.wake.notify_all();
  d.done.wait(lock, [&pending] { return pending.done; });
}

}  // namespace resmgr
