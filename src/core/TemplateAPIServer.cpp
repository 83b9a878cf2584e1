#include "core/TemplateAPIServer.h"

#include "core/NodeFactory.h"
#include "core/api/APIManager.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<TemplateAPIServer> template_api_server_registration("template_api_server");

// The mount record of every template file this server opens.
resmgr::iofunc_funcs_t template_api_ocb_funcs{5, ocb_calloc, ocb_free};
resmgr::iofunc_mount_t template_api_mount{0, 0, 0, 0, &template_api_ocb_funcs};

VTree template_api_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "database")
      .set("label", "Template API Server")
      .set("detail", "The file Template API driver for the system.")
      .set("hidden", "true")
      .merge(tree);
}

}  // namespace

TemplateAPIServer::TemplateAPIServer(const VTree& tree)
    : ResourceManager(template_api_defaults(tree)),
      manager(VTree(this).set("name", "manager").set("label", "Manager")) {}

TemplateAPIServer::~TemplateAPIServer() {
  stop();
  join();
}

const char* TemplateAPIServer::mountPath() { return "/api"; }

void TemplateAPIServer::setupFunctions(resmgr::resmgr_connect_funcs_t* connect, resmgr::resmgr_io_funcs_t* io) {
  connect->open = openHandler;
  io->read = api_read;
  io->write = api_write;
  io->stat = api_stat;
}

int TemplateAPIServer::openHandler(resmgr::resmgr_context_t* ctp, resmgr::io_open_t* msg,
                                   resmgr::iofunc_attr_t* handle, void* extra) {
  if (!msg) {
    LOG("Error: ", "io_open without valid path");
    return EACCES;
  }
  resmgr::client_info info;
  if (const int status = resmgr::iofunc_client_info(ctp, 0, &info); status != resmgr::EOK) return status;
  const std::string path = "/" + msg->path;
  const std::string name = splitRequestPath(path).name();
  FileAttr* attr = APIManager::instance().createTemplateAttr(name, handle, &info);
  if (!attr) {
    LOG("Error: ", "File attribute failed to allocate.");
    return EACCES;
  }
  attr->mount = &template_api_mount;
  const int status = resmgr::iofunc_open_default(ctp, msg, attr, extra);
  if (status != resmgr::EOK) {
    logOpenFailure(path, msg, status);
    // Nothing was bound to the attribute: it goes with the refusal.
    delete attr;
  }
  return status;
}
