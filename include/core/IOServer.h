#pragma once
// The root's hidden child "io_server", which is to show the node tree as
// files under "/io" (read a node or a value as JSON or HTML, set a value by
// writing JSON). The file service itself is not built yet: for now the node
// holds its place among the root's children with its own description.

#include "core/Node.h"

class IOServer : public Node {
 public:
  explicit IOServer(const VTree& tree);
  ~IOServer() override;
};
