#include "core/TemplateAPIServer.h"

#include "core/NodeFactory.h"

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

TemplateAPIServer::TemplateAPIServer(const VTree& tree) : Node(template_api_defaults(tree)) {}

TemplateAPIServer::~TemplateAPIServer() = default;
