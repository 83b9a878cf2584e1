#pragma once
// A node made through the node factory, as a configuration element makes it,
// under a bare root (see BareRoot.h): stopped and destroyed before the root.
//
//   struct ExampleNode : test::FactoryNode {};
//   Example& example = factoryMade<Example>("example", named(root.get(), "example"));

#include <memory>
#include <stdexcept>
#include <string>

#include "core/Node.h"
#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/VTree.h"
#include "support/BareRoot.h"
#include "support/ClockedTest.h"
#include "support/StopAndDestroy.h"

namespace test {

class FactoryNode : public ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root = bare_root();
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override {
    stop_and_destroy(node);
    root.reset();
    ClockedTest::TearDown();
  }
  // The node of registration `type` built from `configuration`, replacing
  // the one made before; none of its start passes has run.
  template <class T>
  T& factoryMade(const std::string& type, const VTree& configuration) {
    stop_and_destroy(node);
    node.reset(NodeFactory::create(type, configuration));
    auto* typed = dynamic_cast<T*>(node.get());
    if (!typed) throw std::runtime_error(type + " made no node of the expected class");
    return *typed;
  }

  std::unique_ptr<Root> root;
  std::unique_ptr<Node> node;
};

}  // namespace test
