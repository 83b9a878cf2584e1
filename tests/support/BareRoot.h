#pragma once

#include <memory>

#include "core/Root.h"
#include "formats/FormatXML.h"

namespace test {

// A root of "<root/>" after its first initialisation pass and without its
// threads: the ground of fixtures that build one device by hand.
inline std::unique_ptr<Root> bare_root() {
  FormatXML format("<root/>");
  std::unique_ptr<Root> root(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
  if (root) root->init0();
  return root;
}

}  // namespace test
