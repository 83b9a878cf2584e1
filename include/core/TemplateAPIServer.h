#pragma once
// The root's hidden child "template_api_server", which is to serve the
// configured template APIs as JSON files under "/api". The file service
// itself is not built yet: for now the node holds its place among the root's
// children with its own description.

#include "core/Node.h"

class TemplateAPIServer : public Node {
 public:
  explicit TemplateAPIServer(const VTree& tree);
  ~TemplateAPIServer() override;
};
