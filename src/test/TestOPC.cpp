/*
 * Connects to an OPC UA server on the local host during the third init pass, after the base
 * class's own, and reads one variable by its string identifier. The value is printed only if it is
 * an Int32 scalar; a failed connection or read ends quietly.
 */
#include "test/TestOPC.h"

#include <cstdio>

#include "core/NodeFactory.h"
#include "opc/ua/Client.h"

namespace {

NodeFactory::Registration<TestOPC> testopc_registration("testopc");

constexpr const char* kTestServer = "opc.tcp://127.0.0.1:4840/";

VTree labelled(const VTree& tree) {
  VTree copy = tree;
  copy.set("label", "TestOPC");
  return copy;
}

}  // namespace

TestOPC::TestOPC(const VTree& tree) : Component(labelled(tree)) {}

void TestOPC::init3() {
  Component::init3();
  opcua::ClientConfig config;
  opcua::set_default_config(config);
  opcua::Client client(config);
  if (opcua::is_bad(client.connect(kTestServer))) return;
  opcua::Variant value;
  if (opcua::is_good(client.readValue(opcua::NodeId::stringId(1, "the.answer"), value)) && value.isScalar() &&
      value.type() == opcua::Type::Int32) {
    std::printf("the value is: %i\n", static_cast<int>(value.i));
    std::fflush(stdout);
  }
}
