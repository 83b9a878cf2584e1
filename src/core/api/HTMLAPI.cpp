/*
 * Renders a node as a read-only HTML page, with a NodeAddressScope held throughout; a null node
 * adds nothing.
 */
#include "core/api/HTMLAPI.h"

#include "core/NodeAddressScope.h"
#include "core/Vertex.h"
#include "formats/HTML.h"

bool HTMLAPI::isWritable(const Vertex*, const resmgr::client_info*) const { return false; }

void HTMLAPI::generate(const Vertex* node, std::string& content) {
  if (!node) return;
  const NodeAddressScope address;
  HTML html("html");
  node->renderHTML(html.initPage());
  html.writeDocument(content);
}
