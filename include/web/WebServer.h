#pragma once
// The root's child "web_server": the node under which the browser's server
// side lives. The root builds it from a tree of only its name and "hidden".

#include "core/Node.h"

class WebServer : public Node {
 public:
  explicit WebServer(const VTree& tree);
  ~WebServer() override;
};
