#pragma once
// The root's hidden child "io_server": the node tree as files under "/io".
// A node or field below the root is a directory there; "<path>.json" and
// "<path>/index.json" read the JSON of that node or field, and writing JSON
// to a field's file sets the field when it is writable (a value, label,
// detail or units of an IO that is neither read-only nor refused by its
// permission policy), as a live-data "set" does. "/io/index.json" is the
// root's document.
//
// The server attaches "/io" to the path calls (std/platform/mounts.h) while
// it exists; it answers from the installed root (core/RootServices.h), on the
// caller's thread.

#include "core/Node.h"

class IOServer : public Node {
 public:
  explicit IOServer(const VTree& tree);
  ~IOServer() override;

 private:
  bool attached_ = false;
};
