#pragma once
// The HTML page of a node: the page skeleton (head, scripts, body) around the
// node's own rendering, as one document.

#include <string>

class Vertex;

class HTMLAPI {
 public:
  // Replaces `content` with the node's page; leaves it alone for a null node.
  // The content keeps its storage, so a caller that reserves it once renders
  // a large page without growing it step by step.
  static void generate(const Vertex* node, std::string& content);
};
