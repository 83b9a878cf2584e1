#include "core/ResourceManager.h"

#include <sys/stat.h>

#include <boost/asio/post.hpp>

#include "core/api/APIManager.h"
#include "std/logging.h"
#include "std/platform/file_view.h"
#include "std/platform/neutrino.h"
#include "std/platform/threads.h"

namespace {

constexpr int kDispatchPriority = 20;
constexpr unsigned kPartsMax = 10;
constexpr unsigned kMessageMax = 131072;

int refuse_connect_open(resmgr::resmgr_context_t*, resmgr::io_open_t*, resmgr::iofunc_attr_t*, void*) {
  return EACCES;
}
int refuse_io_read(resmgr::resmgr_context_t*, resmgr::io_read_t*, resmgr::iofunc_ocb_t*) { return EACCES; }
int refuse_io_write(resmgr::resmgr_context_t*, resmgr::io_write_t*, resmgr::iofunc_ocb_t*) { return EACCES; }
int refuse_io_stat(resmgr::resmgr_context_t*, resmgr::io_stat_t*, resmgr::iofunc_ocb_t*) { return EACCES; }

VTree resource_manager_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "database")
      .set("label", "Resource Manager")
      .set("detail", "The Driver for system")
      .set("hidden", "true")
      .merge(tree);
}

}  // namespace

ResourceManager::ResourceManager(const VTree& tree)
    : ContextNode(resource_manager_defaults(tree)), view_(std::make_unique<file_view::View>()) {}

ResourceManager::~ResourceManager() {
  stop();
  join();
}

void ResourceManager::init1() {
  ContextNode::init1();
  nto::mallopt(3, 0);
  nto::mallopt(0, 0);
  nto::mallopt(1, 0);
  boost::asio::post(ioContext(), [this] { dispatchLoop(); });
}

void ResourceManager::stop() {
  Context::stop();
  std::lock_guard<std::mutex> lock(contextMutex_);
  if (dispatchContext_) resmgr::dispatch_unblock(dispatchContext_);
}

void ResourceManager::stop0() {
  ContextNode::stop0();
  stop();
}

ResourceManager::RequestPath ResourceManager::splitRequestPath(const std::string& path) {
  RequestPath out;
  if (path == "/") {
    out.stem = "/";
    return out;
  }
  const auto slash = path.rfind('/');
  std::string last = path;
  if (slash != std::string::npos) {
    out.parent = slash == 0 ? "/" : path.substr(0, slash);
    last = path.substr(slash + 1);
  }
  const auto dot = last.rfind('.');
  if (dot != std::string::npos) {
    out.extension = last.substr(dot);
    last.erase(dot);
  }
  out.stem = last;
  return out;
}

std::string ResourceManager::RequestPath::name() const {
  if (stem == "index") return parent;
  if (parent.empty()) return stem;
  if (stem.empty()) return parent;
  return parent.back() == '/' ? parent + stem : parent + "/" + stem;
}

void ResourceManager::serveFileAPI(resmgr::resmgr_io_funcs_t* io) {
  io->read = api_read;
  io->write = api_write;
  io->stat = api_stat;
}

int ResourceManager::openAttr(resmgr::resmgr_context_t* ctp, resmgr::io_open_t* msg, void* extra,
                              const std::string& path, FileAttr* attr) {
  if (!attr) {
    LOG("Error: ", "File attribute failed to allocate.");
    return EACCES;
  }
  attr->mount = &api_mount();
  const int status = resmgr::iofunc_open_default(ctp, msg, attr, extra);
  if (status != resmgr::EOK) {
    logOpenFailure(path, msg, status);
    // Nothing was bound to the attribute: it goes with the refusal.
    delete attr;
  }
  return status;
}

void ResourceManager::logOpenFailure(const std::string& path, const resmgr::io_open_t* msg, int status) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '&') quoted += '&';
    quoted += c;
  }
  quoted += '"';
  LOG("Error: ", "Failed to open ", quoted);
  LOG("Error: ", "Subtype:", msg->subtype, " File-Type:", msg->file_type);
  if (status == ENOSPC) {
    LOG("Error: ", "There's insufficient memory to allocate the OCB.");
  } else if (status == ENOMEM) {
    LOG("Error: ", "There's insufficient memory to allocate an internal data structure required by resmgr_open_bind()");
  } else {
    errno = status;
    LOG("Error: ", logging::errno_text(), " ");
  }
}

const char* ResourceManager::mountPath() { return "/rm"; }

bool ResourceManager::isFileViewMounted() const { return view_->isMounted(); }

void ResourceManager::setupFunctions(resmgr::resmgr_connect_funcs_t* connect, resmgr::resmgr_io_funcs_t* io) {
  connect->open = refuse_connect_open;
  io->read = refuse_io_read;
  io->write = refuse_io_write;
  io->stat = refuse_io_stat;
}

void ResourceManager::dispatchLoop() {
  threads::set_priority(threads::current_id(), kDispatchPriority);

  resmgr::dispatch_t* dpp = resmgr::dispatch_create();
  if (!dpp) {
    LOG("Error: ", logging::errno_text(), " ", "Unable to allocate dispatch handle");
    return;
  }

  resmgr::resmgr_connect_funcs_t connect_funcs;
  resmgr::resmgr_io_funcs_t io_funcs;
  resmgr::iofunc_func_init(resmgr::_RESMGR_CONNECT_NFUNCS, &connect_funcs, resmgr::_RESMGR_IO_NFUNCS, &io_funcs);
  setupFunctions(&connect_funcs, &io_funcs);

  FileAttr mount_attr;
  resmgr::iofunc_attr_init_sized(&mount_attr, S_IFDIR | 0777, nullptr, nullptr, sizeof(mount_attr));
  mount_attr.mount = &api_mount();

  resmgr::resmgr_attr_t attach_attr;
  attach_attr.nparts_max = kPartsMax;
  attach_attr.msg_max_size = kMessageMax;
  const char* path = mountPath();

  const int id = resmgr::resmgr_attach(dpp, &attach_attr, path, resmgr::_FTYPE_ANY,
                                       resmgr::_RESMGR_FLAG_DIR | resmgr::_RESMGR_FLAG_SELF, &connect_funcs,
                                       &io_funcs, &mount_attr);
  if (id == -1) {
    LOG("Error: ", logging::errno_text(), " ", "Unable to attach name");
    resmgr::dispatch_destroy(dpp);
    return;
  }
  view_->start(path);
  attached_.store(true);

  resmgr::dispatch_context_t* ctp = resmgr::dispatch_context_alloc(dpp);
  if (!ctp) {
    LOG("Error: ", logging::errno_text(), " ", "Unable to allocate dispatch context.");
  } else {
    {
      std::lock_guard<std::mutex> lock(contextMutex_);
      dispatchContext_ = ctp;
    }
    while (isRunning()) {
      if (resmgr::dispatch_context_t* next = resmgr::dispatch_block(ctp)) {
        resmgr::dispatch_handler(next);
      } else if (isRunning()) {
        // stop() unblocks the wait on purpose; only a failure while serving is one.
        LOG("Error: ", logging::errno_text(), " ", "Dispatch Block");
      }
    }
  }

  attached_.store(false);
  if (ctp) {
    {
      std::lock_guard<std::mutex> lock(contextMutex_);
      dispatchContext_ = nullptr;
    }
    resmgr::dispatch_context_free(ctp);
  }
  if (resmgr::resmgr_detach(dpp, id, 0) == -1)
    LOG("Error: ", logging::errno_text(), " ", "Failed to detach resource manager");
  // Detached first: a request of the view still waiting is refused, not left
  // waiting for this thread.
  view_->stop();
  if (resmgr::dispatch_destroy(dpp) == -1) LOG("Error: ", logging::errno_text(), " ", "Failed to destroy dispatch");
  LOG(getName(), " exited");
}
