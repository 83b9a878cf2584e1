#include "core/TemplateAPIServer.h"

#include "core/NodeFactory.h"
#include "core/api/APIManager.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<TemplateAPIServer> template_api_server_registration("template_api_server");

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
  serveFileAPI(io);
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
  return openAttr(ctp, msg, extra, path, APIManager::instance().createTemplateAttr(name, handle, &info));
}
