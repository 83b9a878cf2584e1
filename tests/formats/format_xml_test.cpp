#include "formats/FormatXML.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/Field.h"
#include "core/Node.h"
#include "core/NodeFactory.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"

namespace xml_test {

// A field with a name of its own, attached to its owner.
template <typename T>
class Named : public Field<T> {
 public:
  Named(Vertex* owner, const char* name) : name_(name) { this->setParent(owner); }
  const char* getName() const override { return name_; }

 private:
  const char* name_;
};

// Stands for the system root: it builds a child of its own.
class Top : public Node {
 public:
  explicit Top(const VTree& tree) : Node(tree), web_server(VTree(this).set("name", "web_server")) {}
  ~Top() override { deleteDynamicChildren(); }
  Node web_server;
};

// A node with one field of every kind the writer distinguishes.
class Values : public Node {
 public:
  using Node::Node;
  Named<double> gain{this, "gain"};
  Named<float> ratio{this, "ratio"};
  Named<signed char> offset{this, "offset"};
  Named<unsigned int> count{this, "count"};
  Named<bool> enabled{this, "enabled"};
  Named<std::string> units{this, "units"};
  Named<std::vector<double>> points{this, "points"};
  Named<std::vector<std::string>> names{this, "names"};
  Named<std::vector<bool>> flags{this, "flags"};
};

NodeFactory::Registration<Top> top("xml_top");
NodeFactory::Registration<Values> values("xml_values");

}  // namespace xml_test

namespace {

using Lines = std::vector<std::string>;
using xml_test::Top;
using xml_test::Values;

class FormatXMLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = xtime::cached_ns.load();
    xtime::cached_ns.store(1000);
  }
  void TearDown() override { xtime::cached_ns.store(saved_); }

  // Builds the tree of the text and starts it.
  static std::unique_ptr<Node> build(const std::string& text) {
    FormatXML format(text);
    std::unique_ptr<Node> node(dynamic_cast<Node*>(format.flushToVertex(nullptr)));
    if (node) node->init();
    return node;
  }

  template <typename T>
  static T* at(Node& top, const char* path) {
    return dynamic_cast<T*>(top.findPath(path));
  }

 private:
  std::uint64_t saved_ = 0;
};

TEST_F(FormatXMLTest, ABareTopElementGivesTheTopWithOnlyItsName) {
  FormatXML format("<xml_top/>");
  std::unique_ptr<Vertex> vertex(format.flushToVertex(nullptr));
  auto* top = dynamic_cast<Top*>(vertex.get());
  ASSERT_NE(top, nullptr);
  EXPECT_STREQ(top->getName(), "xml_top");
  EXPECT_EQ(top->getVTree().attributes().size(), 1u);
  EXPECT_TRUE(top->isDynamic());
  EXPECT_EQ(top->findChild("web_server"), &top->web_server);
  EXPECT_EQ(top->getParent(), nullptr);

  auto named = build(R"(<xml_top name="device" label="Device"/>)");
  EXPECT_STREQ(named->getName(), "device");
  EXPECT_EQ(named->label.get(), "Device");
}

TEST_F(FormatXMLTest, ElementsConfigureExistingChildrenAndCreateTheRest) {
  auto top = build(R"(<xml_top>
  <!-- the server made by the top itself -->
  <web_server label="Web"/>
  <whatever name="web_server" detail="Tag not compared"/>
  <node name="bench" label="Bench">
    <xml_values name="setpoint" units="V" gain="2.5" bench.label="ignored"/>
    <![CDATA[ignored]]>
  </node>
  plain text
</xml_top>)");
  ASSERT_NE(top, nullptr);
  auto* server = dynamic_cast<Top*>(top.get())->web_server.getParent();
  EXPECT_EQ(server, top.get());
  EXPECT_EQ(dynamic_cast<Top*>(top.get())->web_server.label.get(), "Web");
  EXPECT_EQ(dynamic_cast<Top*>(top.get())->web_server.detail.get(), "Tag not compared");
  EXPECT_FALSE(dynamic_cast<Top*>(top.get())->web_server.isDynamic());

  auto* bench = at<Node>(*top, "bench");
  ASSERT_NE(bench, nullptr);
  EXPECT_TRUE(bench->isDynamic());
  EXPECT_EQ(bench->label.get(), "Bench");
  auto* setpoint = at<Values>(*top, "bench/setpoint");
  ASSERT_NE(setpoint, nullptr);
  EXPECT_EQ(setpoint->units.get(), "V");
  EXPECT_EQ(setpoint->gain.get(), 2.5);
  EXPECT_EQ(top->children().size(), 9u + 2u);
}

TEST_F(FormatXMLTest, SiblingsOfOneNameMakeOneNode) {
  auto top = build(R"(<xml_top>
  <node name="bench" label="First" detail="Kept"><node name="a"/></node>
  <node name="bench" label="Second"><node name="b"/></node>
</xml_top>)");
  auto* bench = at<Node>(*top, "bench");
  ASSERT_NE(bench, nullptr);
  EXPECT_EQ(bench->label.get(), "Second");
  EXPECT_EQ(bench->detail.get(), "Kept");
  EXPECT_NE(at<Node>(*top, "bench/a"), nullptr);
  EXPECT_NE(at<Node>(*top, "bench/b"), nullptr);
}

TEST_F(FormatXMLTest, OnlyTheFirstTopElementIsBuilt) {
  FormatXML format(R"(<xml_top name="first"/><xml_top name="second"/>)");
  std::unique_ptr<Vertex> top(format.flushToVertex(nullptr));
  ASSERT_NE(top, nullptr);
  EXPECT_STREQ(top->getName(), "first");
}

TEST_F(FormatXMLTest, AnUnregisteredElementIsSkippedWithItsSubtree) {
  test::CapturedOutput out;
  auto top = build(R"(<xml_top>
  <Foo_Bar name="lost"><node name="orphan"/><Other_Unknown/></Foo_Bar>
  <node name="kept"/>
</xml_top>)");
  EXPECT_EQ(out.messages(), Lines{"Error: No registered class for type name 'Foo_Bar'"});
  EXPECT_EQ(top->findChild("lost"), nullptr);
  EXPECT_EQ(top->findPath("lost/orphan"), nullptr);
  EXPECT_NE(top->findChild("kept"), nullptr);

  test::CapturedOutput topOut;
  FormatXML unknownTop("<Foo_Bar/>");
  EXPECT_EQ(unknownTop.flushToVertex(nullptr), nullptr);
}

TEST_F(FormatXMLTest, NamesThatAreNoPathStepAreRefusedWithTheirSubtree) {
  test::CapturedOutput out;
  auto top = build(R"(<xml_top name="device">
  <node name="before"/>
  <node name="bench">
    <node name="a/b"><node name="inner"/></node>
    <node name=".."/>
    <xml_values name="."/>
    <node name=""><node name="inner"/></node>
    <node name="kept"/>
  </node>
  <node name="after"/>
</xml_top>)");
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(out.messages(), (Lines{
                                "Error: Invalid node name 'a/b' of element <node> under /bench: skipped",
                                "Error: Invalid node name '..' of element <node> under /bench: skipped",
                                "Error: Invalid node name '.' of element <xml_values> under /bench: skipped",
                                "Error: Invalid node name '' of element <node> under /bench: skipped",
                            }));
  auto* bench = at<Node>(*top, "bench");
  ASSERT_NE(bench, nullptr);
  EXPECT_EQ(bench->children().size(), at<Node>(*top, "before")->children().size() + 1);
  EXPECT_NE(at<Node>(*top, "bench/kept"), nullptr);
  EXPECT_NE(at<Node>(*top, "before"), nullptr);
  EXPECT_NE(at<Node>(*top, "after"), nullptr);
  EXPECT_EQ(top->findPath("bench/a/b"), nullptr);
  EXPECT_EQ(top->findPath("bench/inner"), nullptr);
  EXPECT_EQ(top->findPath("inner"), nullptr);
}

TEST_F(FormatXMLTest, ParseErrorsNameTheirLine) {
  {
    test::CapturedOutput out;
    FormatXML format("<xml_top>\n  <node name=\"a\"/>\n  <node name=\"b\" =bad/>\n</xml_top>");
    const Lines messages = out.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Error: XML parse ", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("Error parsing start element tag"), std::string::npos) << messages[0];
    const std::string tail = " line:3 '  <node name=\"b\" =bad/>'";
    EXPECT_EQ(messages[0].substr(messages[0].size() - tail.size()), tail) << messages[0];
    // What the library read still builds.
    std::unique_ptr<Node> top(dynamic_cast<Node*>(format.flushToVertex(nullptr)));
    ASSERT_NE(top, nullptr);
    EXPECT_NE(top->findChild("a"), nullptr);
  }
  {
    test::CapturedOutput out;
    FormatXML empty("");
    EXPECT_EQ(out.messages(), Lines{"Error: XML parse No document element found line:1 ''"});
    Node given(VTree().set("name", "given"));
    EXPECT_EQ(empty.flushToVertex(&given), &given);
    EXPECT_EQ(empty.flushToVertex(nullptr), nullptr);
  }
}

// Nested elements, the deepest holding `innermost`: the top <xml_top> and
// `depth` - 1 levels of <node name="n">.
std::string nested(int depth, const std::string& innermost = "") {
  std::string text = "<xml_top>";
  for (int i = 1; i < depth; ++i) text += "<node name=\"n\">";
  text += innermost;
  for (int i = 1; i < depth; ++i) text += "</node>";
  return text + "</xml_top>";
}

TEST_F(FormatXMLTest, NestingDeeperThanTheLimitIsRefusedWhole) {
  // Deep enough to run any recursive pass out of stack.
  {
    test::CapturedOutput out;
    FormatXML format(nested(100000));
    const Lines messages = out.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Error: XML parse Elements nested deeper than 256 levels line:1 '<xml_top><node", 0),
              0u)
        << messages[0].substr(0, 120);
    EXPECT_LT(messages[0].size(), 400u);
    EXPECT_EQ(format.flushToVertex(nullptr), nullptr);
  }
  // One level too many, on the third line: named there.
  {
    test::CapturedOutput out;
    FormatXML format("<xml_top>\n<node name=\"a\"/>\n" + nested(256, "<node name=\"deepest\"/>") + "\n</xml_top>");
    const Lines messages = out.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(" line:3 '<xml_top><node"), std::string::npos) << messages[0].substr(0, 120);
    EXPECT_EQ(format.flushToVertex(nullptr), nullptr);
  }
  // At the limit, and well below it, the tree builds to its deepest node.
  for (int depth : {200, 256}) {
    test::CapturedOutput out;
    FormatXML format(nested(depth));
    EXPECT_TRUE(out.messages().empty()) << depth;
    std::unique_ptr<Node> top(dynamic_cast<Node*>(format.flushToVertex(nullptr)));
    ASSERT_NE(top, nullptr);
    std::string path = "n";
    for (int i = 2; i < depth; ++i) path += "/n";
    EXPECT_NE(top->findPath(path), nullptr) << depth;
    EXPECT_EQ(top->findPath(path + "/n"), nullptr) << depth;
  }
}

TEST_F(FormatXMLTest, AGivenTopNodeIsConfiguredInPlace) {
  Node holder(VTree().set("name", "holder"));
  Values values(VTree(&holder).set("name", "v"));
  FormatXML format(R"(<xml_values name="v" units="A"><node name="extra"/></xml_values>)");
  EXPECT_EQ(format.flushToVertex(&values), &values);
  EXPECT_EQ(values.getParent(), &holder);
  holder.init();
  EXPECT_EQ(values.units.get(), "A");
  ASSERT_NE(values.findChild("extra"), nullptr);
  values.deleteDynamicChildren();
}

TEST_F(FormatXMLTest, StartedNodesTakeAttributesAtOnce) {
  auto top = build(R"(<xml_top><xml_values name="v"/></xml_top>)");
  auto* values = at<Values>(*top, "v");
  ASSERT_NE(values, nullptr);
  test::CapturedOutput out;
  FormatXML update(R"(<xml_top><xml_values name="v" units="mA" gain="x" bogus="1"/></xml_top>)");
  EXPECT_EQ(update.flushToVertex(top.get()), top.get());
  EXPECT_EQ(values->units.get(), "mA");
  const Lines messages = out.messages();
  EXPECT_EQ(values->gain.get(), 0.0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(FormatXMLTest, TheWriterGivesOneElementPerNodeWithItsSetFields) {
  Node top(VTree().set("name", "top"));
  Node child(VTree(&top).set("name", "child"));
  top.init();
  std::string text;
  FormatXML(top).print(text);
  EXPECT_EQ(text, "<Node name=\"top\">\n\t<Node name=\"child\" />\n</Node>\n");
}

TEST_F(FormatXMLTest, ValueTextsOfTheWriter) {
  Values values(VTree().set("name", "v"));
  values.gain.set(0.1);
  values.ratio.set(0.1f);
  values.offset.set(-5);
  values.count.set(4000000000u);
  values.enabled.set(true);
  values.units.set("a<b & \"c\"");
  values.points.set({0.1, 2, 1e20, 1.0 / 3});
  values.names.set({"a", "b", ""});
  values.flags.set({true, false});
  std::string text;
  FormatXML(values).print(text);
  auto attribute = [&](const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t start = text.find(key);
    if (start == std::string::npos) return std::string("<missing>");
    const std::size_t from = start + key.size();
    return text.substr(from, text.find('"', from) - from);
  };
  EXPECT_EQ(attribute("gain"), "0.10000000000000001");
  EXPECT_EQ(attribute("ratio"), "0.100000001");
  EXPECT_EQ(attribute("offset"), "-5");
  EXPECT_EQ(attribute("count"), "4000000000");
  EXPECT_EQ(attribute("enabled"), "true");
  EXPECT_EQ(attribute("units"), "a&lt;b &amp; &quot;c&quot;");
  EXPECT_EQ(attribute("points"), "0.1,2,1e+20,0.3333333333333333");
  EXPECT_EQ(attribute("names"), "a,b,");
  EXPECT_EQ(attribute("flags"), "1,0");
  EXPECT_EQ(attribute("type"), "<missing>");
  EXPECT_EQ(attribute("label"), "<missing>");
}

TEST_F(FormatXMLTest, WrittenTreesReadBack) {
  auto original = build(R"(<xml_top name="device">
  <web_server label="Web"/>
  <node name="bench" detail="Bench one"><xml_values name="v" gain="0.1" units="V" points="1.5,2"/></node>
</xml_top>)");
  std::string text;
  FormatXML(*original).print(text);
  auto copy = build(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->getName(), "device");
  EXPECT_EQ(dynamic_cast<Top*>(copy.get())->web_server.label.get(), "Web");
  auto* values = at<Values>(*copy, "bench/v");
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->gain.get(), 0.1);
  EXPECT_EQ(values->points.get(), (std::vector<double>{1.5, 2}));
  EXPECT_EQ(at<Node>(*copy, "bench")->detail.get(), "Bench one");
  std::string again;
  FormatXML(*copy).print(again);
  EXPECT_EQ(again.size(), text.size());
}

TEST_F(FormatXMLTest, GetsReadTheCurrentAttribute) {
  FormatXML format("<e/>");
  auto with = [&](const char* text) {
    EXPECT_TRUE(format.selectAttribute("a"));
    format.put(std::string(text));
  };
  int i = 7;
  with("12");
  format.get(i);
  EXPECT_EQ(i, 12);
  with("12x");
  format.get(i);
  EXPECT_EQ(i, 12);
  std::int8_t c = 0;
  with("A");
  format.get(c);
  EXPECT_EQ(c, 'A');
  with("65");
  format.get(c);
  EXPECT_EQ(c, 'A');
  double d = 0;
  with("-Infinity");
  format.get(d);
  EXPECT_TRUE(std::isinf(d) && d < 0);
  with("nan");
  format.get(d);
  EXPECT_TRUE(std::isnan(d));
  for (const auto& [text, expected] : std::vector<std::pair<const char*, bool>>{
           {"1", true}, {"0", false}, {"true", false}, {"2", false}, {"", false}}) {
    bool b = !expected;
    with(text);
    format.get(b);
    EXPECT_EQ(b, expected) << text;
  }
  std::vector<int> ints{9};
  with("1,,x,3");
  format.get(ints);
  EXPECT_EQ(ints, (std::vector<int>{1, 3}));
  std::vector<std::string> strings;
  with("");
  format.get(strings);
  EXPECT_EQ(strings, (std::vector<std::string>{""}));
  with("a,b,");
  format.get(strings);
  EXPECT_EQ(strings, (std::vector<std::string>{"a", "b", ""}));
  std::string s;
  with("text");
  format.get(s);
  EXPECT_EQ(s, "text");

  FormatXML none;
  EXPECT_FALSE(none.selectAttribute("a"));
  i = 3;
  none.get(i);
  none.put(i);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_NE(dynamic_cast<FormatXML*>(format.clone().get()), nullptr);
}

}  // namespace
