#pragma once
// The HTML page of a node: the page skeleton (head, scripts, body) around the
// node's own rendering, as one document. The web server renders its node
// pages through it too. Read-only.

#include <string>

#include "core/api/FileAPI.h"

class HTMLAPI : public FileAPI {
 public:
  bool isWritable(const Vertex* node, const resmgr::client_info* info) const override;
  // Replaces `content` with the node's page; leaves it alone for a null node.
  // The content keeps its storage, so a caller that reserves it once renders
  // a large page without growing it step by step.
  void generate(const Vertex* node, std::string& content) override;
};
