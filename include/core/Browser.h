#pragma once
// The root's hidden child "browser": a page that is one full-screen browsing
// element of the browser application, which walks the node tree on its own.
// Its label, detail, icon and hidden flag are fixed, whatever a
// configuration says.

#include "core/Node.h"

class Browser : public Node {
 public:
  explicit Browser(const VTree& tree);
  ~Browser() override;

  void init0() override;

  // The whole page body: the "x-browser" element alone, no toolbar.
  HTML& renderHTML(HTML& element) const override;
  // The element sized for a window of another page; returns it.
  HTML& renderContentHTML(HTML& element) const override;
};
