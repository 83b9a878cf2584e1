#include "core/IOServer.h"

#include "core/NodeFactory.h"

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

IOServer::IOServer(const VTree& tree) : Node(io_server_defaults(tree)) {}

IOServer::~IOServer() = default;
