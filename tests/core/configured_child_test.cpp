// A product sets defaults for the children its constructor makes through its
// own tree ("fr2/mode/value"), which it applies after the children applied
// theirs. A value that the configuration file gives such a child, whether in
// a nested element or as the owner's dotted attribute, must still be the one
// the child ends with; a default applies only where nothing is configured.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/DigitalIO.h"
#include "core/Node.h"
#include "core/NodeFactory.h"
#include "core/StringIO.h"
#include "core/member.h"
#include "formats/FormatXML.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"

namespace configured_child_test {

// A fibre receiver whose mode has a default of its own.
class Receiver : public Node {
 public:
  explicit Receiver(const VTree& tree) : Node(tree), mode(member::tree(this, "mode", "Mode").set("value", "own")) {}
  StringIO mode;
};

class Interlock : public Node {
 public:
  explicit Interlock(const VTree& tree) : Node(tree), enabled(member::tree(this, "enabled", "Enabled")) {}
  DigitalIO enabled;
};

VTree product_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Product")
      .set("fr2/mode/value", "uart_rx")
      .set("fr2/mode/label", "Receiver Mode")
      // A key that names the IO sets its value.
      .set("x_interlock/enabled", "false")
      .merge(tree);
}

// Defaults its children's values as the products do.
class Product : public Node {
 public:
  explicit Product(const VTree& tree)
      : Node(product_defaults(tree)),
        fr2(member::tree(this, "fr2")),
        x_interlock(member::tree(this, "x_interlock")) {}
  Receiver fr2;
  Interlock x_interlock;
};

// The top of the configuration, which deletes the nodes the file made.
class Top : public Node {
 public:
  using Node::Node;
  ~Top() override { deleteDynamicChildren(); }
};

NodeFactory::Registration<Product> product_registration("configured_child_product");
NodeFactory::Registration<Top> top_registration("configured_child_top");

}  // namespace configured_child_test

namespace {

using configured_child_test::Product;

class ConfiguredChildTest : public test::ClockedTest {};

TEST_F(ConfiguredChildTest, ConfiguredValuesWinOverTheOwnersDefaultsInEitherForm) {
  struct Case {
    const char* name;
    // The top's attributes and the product's element.
    const char* top;
    const char* product;
    const char* mode;
    bool enabled;
    const char* label;
  };
  const std::vector<Case> cases = {
      {"nothing configured: the owner's defaults, over the child's own", "",
       R"(<configured_child_product name="p"/>)", "uart_rx", false, "Receiver Mode"},
      {"nested elements",
       "", R"(<configured_child_product name="p">
                <fr2><mode value="pru_input"/></fr2>
                <x_interlock><enabled value="true"/></x_interlock>
              </configured_child_product>)",
       "pru_input", true, "Receiver Mode"},
      {"a dotted attribute of the nested child", "",
       R"(<configured_child_product name="p"><fr2 mode.value="pru_input"/></configured_child_product>)", "pru_input",
       false, "Receiver Mode"},
      {"only the label nested: the value's default stays", "",
       R"(<configured_child_product name="p"><fr2><mode label="Mine"/></fr2></configured_child_product>)", "uart_rx",
       false, "Mine"},
      {"the owner's dotted attributes", "",
       R"(<configured_child_product name="p" fr2.mode.value="pru_input" x_interlock.enabled.value="true"/>)",
       "pru_input", true, "Receiver Mode"},
      {"a dotted attribute two levels up", R"( p.x_interlock.enabled.value="true")",
       R"(<configured_child_product name="p"/>)", "uart_rx", true, "Receiver Mode"},
      {"nested over the owner's attribute: the more specific place wins", "",
       R"(<configured_child_product name="p" fr2.mode.value="from_owner">
                <fr2><mode value="pru_input"/></fr2>
              </configured_child_product>)",
       "pru_input", false, "Receiver Mode"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string text =
        std::string(R"(<configured_child_top name="root")") + k.top + ">" + k.product + "</configured_child_top>";
    test::CapturedOutput output;
    FormatXML format(text);
    std::unique_ptr<Node> top(dynamic_cast<Node*>(format.flushToVertex(nullptr)));
    if (top) top->init();
    // Read before the expectations: their failures go to the captured output.
    const std::vector<std::string> messages = output.messages();
    ASSERT_NE(top, nullptr);
    auto* product = dynamic_cast<Product*>(top->findChild("p"));
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->fr2.mode.value.get(), k.mode);
    EXPECT_EQ(product->fr2.mode.label.get(), k.label);
    EXPECT_EQ(product->x_interlock.enabled.value.get(), k.enabled);
    EXPECT_EQ(product->label.get(), "Product");
    for (const std::string& message : messages) EXPECT_EQ(message.rfind("Error: ", 0), std::string::npos) << message;
  }
}

}  // namespace
