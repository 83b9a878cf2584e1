// Vector IOs: the list operations, which always stamp and notify; the three
// configuration elements; the text form; the analog vector's editable list.

#include "core/VectorIO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "formats/FormatXML.h"
#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using List = std::vector<double>;
using test::attr;

class VectorIOTest : public test::ClockedTest {};

// Each case runs one operation on a fresh vector and checks the resulting list, the number of
// notifications and the time stamp.
TEST_F(VectorIOTest, OperationsGiveTheirListsAndAlwaysNotify) {
  struct Case {
    const char* what;
    List start;  // empty with `unset` true: never set
    bool unset;
    std::function<void(AnalogVectorIO&)> operation;
    List expected;
  };
  // Smoothing moves each element by alpha towards the sample: 1 + 0.5 * (3 - 1) = 2, and the
  // result takes the sample's length. A vector never set counts as zeros, so 0 + 0.25 * 4 = 1
  // twice. Adding keeps the vector's own length instead: {1, 1, 1} plus {1, 2} is {2, 3, 1}.
  const Case cases[] = {
      {"smooth cuts to the sample", {1, 2, 3}, false, [](AnalogVectorIO& v) { v.smooth(List{3}, 0.5); }, {2}},
      {"smooth grows from zero", {}, true, [](AnalogVectorIO& v) { v.smooth(List{4, 4}, 0.25); }, {1, 1}},
      {"add over the common length", {1, 1, 1}, false, [](AnalogVectorIO& v) { v.add(List{1, 2}); }, {2, 3, 1}},
      {"add keeps the length", {1}, false, [](AnalogVectorIO& v) { v.add(List{1, 2}); }, {2}},
      {"removeFirst of one", {7}, false, [](AnalogVectorIO& v) { v.removeFirst(); }, {}},
      {"removeFirst of none", {}, false, [](AnalogVectorIO& v) { v.removeFirst(); }, {}},
      {"append", {1}, false, [](AnalogVectorIO& v) { v.append(2.5); }, {1, 2.5}},
      {"clear", {1, 2}, false, [](AnalogVectorIO& v) { v.clear(); }, {}},
      {"smooth with alpha 0 changes nothing", {5}, false, [](AnalogVectorIO& v) { v.smooth(List{9}, 0.0); }, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnalogVectorIO v(VTree().set("name", "v"));
    // Set before the subscriber is connected, so that the starting value isn't counted as a
    // change.
    if (!c.unset) v.value.set(c.start);
    int changes = 0;
    v.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
    // Moves the cached clock so that the stamp checked below can only come from the operation.
    xtime::cached_ns.store(5000);
    c.operation(v);
    EXPECT_EQ(v.value.get(), c.expected);
    // Exactly one, also where the list ends up the same, as with alpha 0 or removing from an empty
    // list.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(v.value.timestamp(), 5000u);
    // Put back so that the next case's starting value is again set at an earlier time than its
    // operation.
    xtime::cached_ns.store(1000);
  }
}

TEST_F(VectorIOTest, Measures) {
  AnalogVectorIO v(VTree().set("name", "v"));
  // Nothing has been set yet: norm and sum are 0, but the mean of no elements is NaN, which
  // compares unequal to itself and so needs `isnan`.
  EXPECT_EQ(v.norm(), 0.0);
  EXPECT_EQ(v.sum(), 0.0);
  EXPECT_TRUE(std::isnan(v.mean()));
  // The distance covers only the common length, which is zero here, so the result is 0 and not 5.
  EXPECT_EQ(v.distanceTo(List{3, 4}), 0.0);

  v.value.set(List{0, 0, 5});
  // The square root of 3 * 3 + 4 * 4; the element 5 has no partner in the argument.
  EXPECT_DOUBLE_EQ(v.distanceTo(List{3, 4}), 5.0);  // the third element is ignored
  EXPECT_EQ(v.distanceTo(List{}), 0.0);
  v.value.set(List{3, 4});
  EXPECT_DOUBLE_EQ(v.norm(), 5.0);
  EXPECT_DOUBLE_EQ(v.sum(), 7.0);
  EXPECT_DOUBLE_EQ(v.mean(), 3.5);

  AnalogVectorIO other(VTree().set("name", "o"));
  other.value.set(List{1, 1});
  // The operations also take another vector IO: {3, 4} plus {1, 1} gives {4, 5}, and alpha 1 then
  // replaces the list by the sample.
  v.add(other);
  EXPECT_EQ(v.value.get(), (List{4, 5}));
  v.smooth(other, 1.0);
  EXPECT_EQ(v.value.get(), (List{1, 1}));
}

TEST_F(VectorIOTest, StringAndDigitalListsAppendAndRemove) {
  StringVectorIO names(VTree().set("name", "names"));
  names.pushBack("a");
  names.pushBack("b");
  // Takes the oldest element, so "b" remains.
  names.removeFirst();
  EXPECT_EQ(names.value.get(), std::vector<std::string>{"b"});
  DigitalVectorIO flags(VTree().set("name", "flags"));
  flags.append(true);
  flags.append(false);
  EXPECT_EQ(flags.value.get(), (std::vector<bool>{true, false}));
}

TEST_F(VectorIOTest, ConfigurationElementsAndTextForm) {
  // Three elements use the tag names of the configuration; the last uses the class name as its tag
  // and must give the same type.
  FormatXML format(R"(<node name="top">
  <analog_vector_io name="gains" value="1.5,2"/>
  <digital_vector_io name="flags" value="true,false,true"/>
  <string_vector_io name="names" value="alpha,beta"/>
  <AnalogVectorIO name="by_class"/>
</node>)");
  // The test takes ownership of the parsed tree. The cast gives null if the top vertex isn't a
  // `Node`, which the assertion below catches.
  std::unique_ptr<Node> top(dynamic_cast<Node*>(format.flushToVertex(nullptr)));
  ASSERT_NE(top, nullptr);
  top->init();

  auto* gains = dynamic_cast<AnalogVectorIO*>(top->findPath("gains"));
  auto* flags = dynamic_cast<DigitalVectorIO*>(top->findPath("flags"));
  auto* names = dynamic_cast<StringVectorIO*>(top->findPath("names"));
  // Null means a missing path or another type; these must hold before the pointers are used.
  ASSERT_NE(gains, nullptr);
  ASSERT_NE(flags, nullptr);
  ASSERT_NE(names, nullptr);
  EXPECT_NE(dynamic_cast<AnalogVectorIO*>(top->findPath("by_class")), nullptr);

  EXPECT_EQ(gains->value.get(), (List{1.5, 2}));
  EXPECT_EQ(gains->value.toText(), "1.5,2");
  EXPECT_EQ(flags->value.get(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(names->value.get(), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(names->value.toText(), "alpha,beta");
  // An empty list has the empty text, the same text that the next test reads back as an empty
  // list.
  gains->clear();
  EXPECT_EQ(gains->value.toText(), "");
}

// The forms a configuration may give a list in: plain, or as a JSON array
// for numbers and flags, whose brackets once cost the first element. A text
// list takes its brackets as part of its texts.
TEST_F(VectorIOTest, TheListFormsTheConfigurationAccepts) {
  struct Case {
    const char* value;
    List gains;
  };
  // Blanks around brackets and numbers are ignored, and exponents are read, so `[-3e2]` gives
  // -300. Both `[]` and the empty text give no elements.
  const std::vector<Case> cases = {
      {"1.5,2.5", {1.5, 2.5}},       {"[1.5,2.5]", {1.5, 2.5}},  {" [ 1.5 , 2.5 ] ", {1.5, 2.5}},
      {"[-3e2]", {-300}},            {"[]", {}},                 {"", {}},
      {"7", {7}},                    {"[1,2,3]", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Only the gains change from case to case. The flags show that 1 and 0 in an array mean true
    // and false. The names show the text list being split at its comma with the brackets kept,
    // giving `[a` and `b]`.
    FormatXML format(std::string(R"(<node name="top"><analog_vector_io name="gains" value=")") + c.value +
                     R"("/><digital_vector_io name="flags" value="[1,0,1]"/><string_vector_io name="names" value="[a,b]"/></node>)");
    std::unique_ptr<Node> top(dynamic_cast<Node*>(format.flushToVertex(nullptr)));
    ASSERT_NE(top, nullptr);
    top->init();
    EXPECT_EQ(dynamic_cast<AnalogVectorIO*>(top->findPath("gains"))->value.get(), c.gains);
    EXPECT_EQ(dynamic_cast<DigitalVectorIO*>(top->findPath("flags"))->value.get(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(dynamic_cast<StringVectorIO*>(top->findPath("names"))->value.get(), (std::vector<std::string>{"[a", "b]"}));
  }
}

TEST_F(VectorIOTest, OnlyTheAnalogVectorShowsAnEditableList) {
  Node top(VTree().set("name", "top"));
  // Placed below a parent so that it has a path of its own, which the list, the item template and
  // the button must each carry.
  AnalogVectorIO gains(VTree(&top).set("name", "gains"));
  top.init();

  HTML page;
  HTML& fieldset = gains.renderPreviewHTML(page);
  EXPECT_EQ(fieldset.tag(), "fieldset");
  EXPECT_EQ(attr(fieldset, "class"), "input");
  // An assertion, since the children are then fetched by position.
  ASSERT_EQ(fieldset.childCount(), 3u);  // legend, list, button
  const HTML& list = fieldset.child(1);
  EXPECT_EQ(attr(list, "class"), "multi");
  EXPECT_EQ(attr(list, "data-path"), gains.getPath());
  // The item template, written once: the page's attribute escaping encodes it.
  const std::string item = attr(list, "data-attr");
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // template begins with an input element.
  EXPECT_EQ(item.rfind("<input ", 0), 0u) << item;
  // The pieces are looked for one by one, so the order of the attributes is free. `%value%` and
  // `%index%` must stay in the text as placeholders.
  for (const std::string& piece :
       {std::string("class=\"\""), std::string("style=\"width: 2.7em;\""), std::string("value=\"%value%\""),
        std::string("index=\"%index%\""), "data-path=\"" + gains.getPath() + "\""})
    EXPECT_NE(item.find(piece), std::string::npos) << piece;
  // The page carries no script: the browser application acts on the entries
  // and on the button (the script they had named a function it never had).
  EXPECT_EQ(item.find(" on"), std::string::npos) << item;
  const HTML& button = fieldset.child(2);
  EXPECT_EQ(button.tag(), "button");
  EXPECT_EQ(button.text(), "New Entry");
  EXPECT_EQ(attr(button, "class"), "compact");
  EXPECT_EQ(attr(button, "style"), "margin: auto;");
  EXPECT_EQ(attr(button, "data-path"), gains.getPath());
  EXPECT_EQ(attr(button, "onclick"), "<absent>");
  ASSERT_EQ(button.childCount(), 1u);

  // Digital and string vectors keep the IO's preview.
  DigitalVectorIO flags(VTree(&top).set("name", "flags"));
  // The markup is searched as text: the class of the ordinary form group must be there and the
  // entry button must not.
  HTML other;
  std::string out;
  flags.renderPreviewHTML(other).write(out, "\"");
  EXPECT_EQ(out.find("New Entry"), std::string::npos);
  EXPECT_NE(out.find("bp5-form-group"), std::string::npos);
}

}  // namespace
