#include "core/IOServer.h"

#include "core/JSONSelfTest.h"
#include "core/NodeFactory.h"
#include "core/RootServices.h"
#include "core/api/APIManager.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<IOServer> io_server_registration("io_server");

VTree io_server_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "database")
      .set("label", "IO Server")
      .set("detail", "The file IO driver for the system.")
      .set("hidden", "true")
      .merge(tree);
}

}  // namespace

IOServer::IOServer(const VTree& tree)
    : ResourceManager(io_server_defaults(tree)),
      json_test(VTree(this).set("name", "json_test").set("label", "JSON Test")) {
  json_test.get(static_cast<Events>(EVENT_SEQUENCE_BEGIN)).connect([this] { JSONSelfTest::run(json_test); });
}

IOServer::~IOServer() {
  stop();
  join();
}

const char* IOServer::mountPath() { return "/io"; }

void IOServer::setupFunctions(resmgr::resmgr_connect_funcs_t* connect, resmgr::resmgr_io_funcs_t* io) {
  connect->open = openHandler;
  serveFileAPI(io);
}

int IOServer::openHandler(resmgr::resmgr_context_t* ctp, resmgr::io_open_t* msg, resmgr::iofunc_attr_t* handle,
                          void* extra) {
  if (!msg) {
    LOG("Error: ", "io_open without valid path");
    return EACCES;
  }
  const std::string path = "/" + msg->path;
  const RequestPath parts = splitRequestPath(path);
  const std::string node_path = parts.name();

  RootServices::Hold hold;
  auto* root = hold ? dynamic_cast<Vertex*>(hold.get()) : nullptr;
  if (!root) return EACCES;
  Vertex* vertex = node_path == "/" ? root : root->findPath(node_path);
  if (!vertex) return EACCES;

  resmgr::client_info info;
  if (const int status = resmgr::iofunc_client_info(ctp, 0, &info); status != resmgr::EOK) return status;

  return openAttr(ctp, msg, extra, path, APIManager::instance().createNodeAttr(parts.extension, vertex, handle, &info));
}
