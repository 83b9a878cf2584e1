#include "core/NodeFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Node.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"

namespace factory_test {

class Probe : public Node {
 public:
  using Node::Node;
};

class Other : public Node {
 public:
  using Node::Node;
};

// Marks itself dynamic and counts every announcement of that field.
class SelfDynamic : public Node {
 public:
  explicit SelfDynamic(const VTree& tree) : Node(tree) {
    dynamic.set(true);
    dynamic.get(EVENT_VALUE_CHANGED).connect([this] { ++announcements; });
  }
  int announcements = 0;
};

template <typename T, unsigned N>
class Array : public Node {
 public:
  using Node::Node;
};

NodeFactory::Registration<Probe> probe("factory_probe");
NodeFactory::Registration<Other> other("Factory Probe");  // normalises like the first: dropped
NodeFactory::Registration<SelfDynamic> self("self_dynamic");
NodeFactory::Registration<Array<Probe, 3>> array("probe_array");

}  // namespace factory_test

namespace {

using Lines = std::vector<std::string>;

class NodeFactoryTest : public test::ClockedTest {};

TEST_F(NodeFactoryTest, NamesAreNormalised) {
  for (const char* name : {"io_server", "IOServer", "ioserver", "IO Server", "io_Server\t"})
    EXPECT_EQ(NodeFactory::normalise(name), "ioserver") << name;
  EXPECT_EQ(NodeFactory::normalise("IOArray-AnalogInIO-256u"), "ioarray-analoginio-256u");
}

TEST_F(NodeFactoryTest, ElementAndClassNamesReachOneEntry) {
  for (const char* name : {"factory_probe", "FactoryProbe", "factoryprobe", "factory probe",
                           "factory_test--Probe"}) {
    std::unique_ptr<Node> node(NodeFactory::create(name, VTree().set("name", "p")));
    ASSERT_NE(node, nullptr) << name;
    EXPECT_NE(dynamic_cast<factory_test::Probe*>(node.get()), nullptr) << name;
    EXPECT_TRUE(node->isDynamic());
    EXPECT_NE(node->dynamic.timestamp(), 0u);
  }
  // The class key of a template keeps its arguments.
  std::unique_ptr<Node> array(NodeFactory::create("factory_test--Array-factory_test--Probe-3u", VTree()));
  using ProbeArray = factory_test::Array<factory_test::Probe, 3>;
  EXPECT_NE(dynamic_cast<ProbeArray*>(array.get()), nullptr);
  EXPECT_EQ(array->typeName(), "factory_test--Array-factory_test--Probe-3u");
}

TEST_F(NodeFactoryTest, TheFirstRegistrationOfANameWins) {
  EXPECT_FALSE(NodeFactory::add("FACTORY_PROBE", [](const VTree& tree) -> Node* { return new Node(tree); }));
  std::unique_ptr<Node> node(NodeFactory::create("Factory Probe", VTree()));
  EXPECT_NE(dynamic_cast<factory_test::Probe*>(node.get()), nullptr);
  // The second class is still reachable by its own class key.
  std::unique_ptr<Node> other(NodeFactory::create("factory_test--Other", VTree()));
  EXPECT_NE(dynamic_cast<factory_test::Other*>(other.get()), nullptr);
}

TEST_F(NodeFactoryTest, UnregisteredNamesAreLoggedAsGiven) {
  test::CapturedOutput out;
  EXPECT_EQ(NodeFactory::create("Foo_Bar", VTree()), nullptr);
  EXPECT_EQ(out.messages(), Lines{"Error: No registered class for type name 'Foo_Bar'"});
}

TEST_F(NodeFactoryTest, ANodeAlreadyDynamicIsNotAnnouncedAgain) {
  std::unique_ptr<Node> node(NodeFactory::create("self_dynamic", VTree()));
  auto* self = dynamic_cast<factory_test::SelfDynamic*>(node.get());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->announcements, 0);
  EXPECT_TRUE(self->isDynamic());
}

TEST_F(NodeFactoryTest, NodesAreRegisteredAsNodeAndEnterTheirParent) {
  Node parent(VTree().set("name", "top"));
  Node* child = NodeFactory::create("node", VTree(&parent).set("name", "child").set("label", "Child"));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->typeName(), "Node");
  EXPECT_EQ(parent.findChild("child"), child);
  // Attributes wait for the first start pass.
  EXPECT_EQ(child->label.timestamp(), 0u);
  parent.init();
  EXPECT_EQ(child->label.get(), "Child");
  parent.deleteDynamicChildren();
  EXPECT_EQ(parent.findChild("child"), nullptr);
}

TEST_F(NodeFactoryTest, AnEmptyCreatorRaisesTheStandardError) {
  ASSERT_TRUE(NodeFactory::add("factory_empty_creator", NodeFactory::Creator()));
  EXPECT_THROW(NodeFactory::create("factory_empty_creator", VTree()), std::bad_function_call);
}

}  // namespace
