#pragma once
// A bring-up node for the OPC UA client ("testopc"): once, at start, it
// connects to the test server on this host (opc.tcp, port 4840), reads the
// Int32 "the.answer" of namespace 1 and prints it to standard output. Every
// failure (no server, no such node, another type) ends it silently: nothing
// is printed or logged and the start passes go on after the attempt, which
// may block for the client's response time-out.

#include "core/Component.h"

class TestOPC : public Component {
 public:
  explicit TestOPC(const VTree& tree);
  void init3() override;
};
