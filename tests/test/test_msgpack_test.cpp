// The MessagePack test node built through the node factory: the message its
// six default values give at start, the shortest form each value takes after
// a change, the size line of each new message, and the seven previews of
// its page.
#include "test/TestMsgpack.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "formats/HTML.h"
#include "support/BareRoot.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/FactoryNode.h"
#include "support/HtmlElements.h"
#include "support/StopAndDestroy.h"

namespace {

// Takes ints so that bytes above 0x7F can be listed without a cast. Zero bytes, as in the float
// 0.5, stay in the string, where a C string would end at the first one.
std::string packed(std::initializer_list<int> bytes) {
  std::string out;
  for (int byte : bytes) out.push_back(static_cast<char>(byte));
  return out;
}

// Keeps whole lines that begin with the prefix, so a test can check both their number and the size
// they state.
std::vector<std::string> size_lines(const std::vector<std::string>& messages) {
  std::vector<std::string> out;
  for (const std::string& message : messages)
    if (message.rfind("Msg size: ", 0) == 0) out.push_back(message);
  return out;
}

struct TestMsgpackNode : test::FactoryNode {
  // Parent and name are set on top of the given configuration, so a caller passes only the values
  // it wants to differ. The node is returned after init, with its first message already packed.
  TestMsgpack& started(VTree configuration = VTree()) {
    configuration.setParent(root.get());
    configuration.set("name", "test_msgpack");
    TestMsgpack& msgpack = factoryMade<TestMsgpack>("test_msgpack", configuration);
    msgpack.init();
    return msgpack;
  }
};

TEST_F(TestMsgpackNode, TheDefaultsArePackedAtStartAndTheSizeLogged) {
  test::CapturedOutput output;
  TestMsgpack& made = started();
  // The values stand one after another with no array header: int, bool, float, double, ui16, i16.
  // 0x0A is the one-byte integer 10 and 0xC3 is true; the float and the double 10.0 have no
  // fraction and are packed as integers too.
  EXPECT_EQ(made.msg.value.get(), packed({0x0A, 0xC3, 0x0A, 0x0A, 0x0A, 0x0A}));
  const std::vector<std::string> messages = output.messages();
  EXPECT_TRUE(test::in_order(messages, {"Started: /test_msgpack", "Msg size: 6"})) << output.text();
  EXPECT_EQ(size_lines(messages).size(), 1u) << output.text();
}

TEST_F(TestMsgpackNode, EachChangeTakesTheShortestForm) {
  struct Case {
    const char* change;
    std::function<void(TestMsgpack&)> set;
    std::string message;
  };
  // The five defaults behind var_int, shared by the cases that change only the first value.
  const std::string tail = packed({0xC3, 0x0A, 0x0A, 0x0A, 0x0A});
  // The form follows the value, not the field's type. 300 is 0x012C and takes a 16-bit form;
  // -100000 is below -32768 and needs 32 bits. The double -2.0 becomes the single byte 0xFE, while
  // 0.1 has no exact 32-bit float and keeps all 8 bytes. 200 in the signed field takes the
  // unsigned 8-bit form, but -200 is below -128 and takes 16 bits.
  const std::vector<Case> cases = {
      {"var_int 300", [](TestMsgpack& n) { n.var_int.value.set(300); }, packed({0xCD, 0x01, 0x2C}) + tail},
      {"var_int -1", [](TestMsgpack& n) { n.var_int.value.set(-1); }, packed({0xFF}) + tail},
      {"var_int -100000", [](TestMsgpack& n) { n.var_int.value.set(-100000); },
       packed({0xD2, 0xFF, 0xFE, 0x79, 0x60}) + tail},
      {"var_bool false", [](TestMsgpack& n) { n.var_bool.value.set(false); },
       packed({0x0A, 0xC2, 0x0A, 0x0A, 0x0A, 0x0A})},
      {"var_float 0.5", [](TestMsgpack& n) { n.var_float.value.set(0.5f); },
       packed({0x0A, 0xC3, 0xCA, 0x3F, 0x00, 0x00, 0x00, 0x0A, 0x0A, 0x0A})},
      {"var_double -2", [](TestMsgpack& n) { n.var_double.value.set(-2.0); },
       packed({0x0A, 0xC3, 0x0A, 0xFE, 0x0A, 0x0A})},
      {"var_double 0.1", [](TestMsgpack& n) { n.var_double.value.set(0.1); },
       packed({0x0A, 0xC3, 0x0A, 0xCB, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A, 0x0A, 0x0A})},
      {"var_ui16 65535", [](TestMsgpack& n) { n.var_ui16.value.set(65535); },
       packed({0x0A, 0xC3, 0x0A, 0x0A, 0xCD, 0xFF, 0xFF, 0x0A})},
      {"var_i16 200", [](TestMsgpack& n) { n.var_i16.value.set(200); },
       packed({0x0A, 0xC3, 0x0A, 0x0A, 0x0A, 0xCC, 0xC8})},
      {"var_i16 -200", [](TestMsgpack& n) { n.var_i16.value.set(-200); },
       packed({0x0A, 0xC3, 0x0A, 0x0A, 0x0A, 0xD1, 0xFF, 0x38})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // A new node for each case, so every change starts from the defaults and the cases do not add
    // up.
    TestMsgpack& made = started();
    // Capturing begins after the start, so the size line of the first message is not counted.
    test::CapturedOutput output;
    tick();
    c.set(made);
    EXPECT_EQ(made.msg.value.get(), c.message);
    // One change gives exactly one line: 300 takes 3 bytes and the tail 5, so it reads "Msg size:
    // 8".
    EXPECT_EQ(size_lines(output.messages()), std::vector<std::string>{"Msg size: " + std::to_string(c.message.size())})
        << output.text();
    // The node has to go before the next round builds another one of the same name.
    test::stop_and_destroy(node);
  }
}

TEST_F(TestMsgpackNode, AnEqualValueChangesNothingAndLogsNothing) {
  TestMsgpack& made = started();
  // The timestamp shows a rewrite that a comparison of the bytes would miss, because the bytes
  // would be the same.
  const std::uint64_t stamp = made.msg.value.timestamp();
  test::CapturedOutput output;
  tick();
  // This and the sets below repeat the defaults, so none of them counts as a change.
  made.var_int.value.set(10);
  made.var_bool.value.set(true);
  made.var_float.value.set(10.0f);
  made.var_i16.value.set(10);
  made.var_double.value.set(10.0);
  // Packing the same values again gives the same bytes: no new message.
  made.packMessage();
  EXPECT_EQ(made.msg.value.timestamp(), stamp);
  EXPECT_TRUE(size_lines(output.messages()).empty()) << output.text();
}

TEST_F(TestMsgpackNode, AConfiguredValueIsInTheFirstMessage) {
  TestMsgpack& made = started(VTree().set("var_int/value", "300").set("var_bool/value", "false"));
  EXPECT_EQ(made.msg.value.get(), packed({0xCD, 0x01, 0x2C, 0xC2, 0x0A, 0x0A, 0x0A, 0x0A}));
}

TEST_F(TestMsgpackNode, ThePageShowsTheSevenPreviewsInOrder) {
  TestMsgpack& made = started();
  // 0xCD opens a two-byte UTF-8 sequence, but the 0x01 behind it cannot continue one.
  made.var_int.value.set(300);  // raw bytes that are no UTF-8 in "msg"
  HTML page;
  EXPECT_EQ(&made.renderContentHTML(page), &page);
  // A path can occur several times on the page; only its first place counts for the order.
  std::vector<std::string> first_seen;
  for (const std::string& path : test::paths_of(page))
    if (std::find(first_seen.begin(), first_seen.end(), path) == first_seen.end()) first_seen.push_back(path);
  const std::vector<std::string> expected = {"/test_msgpack/var_int",  "/test_msgpack/var_bool",
                                             "/test_msgpack/var_float", "/test_msgpack/var_double",
                                             "/test_msgpack/var_ui16", "/test_msgpack/var_i16",
                                             "/test_msgpack/msg"};
  // Other paths on the page are dropped, but the page's order is kept, so a missing or misplaced
  // preview makes the comparison fail.
  std::vector<std::string> shown;
  for (const std::string& path : first_seen)
    if (std::find(expected.begin(), expected.end(), path) != expected.end()) shown.push_back(path);
  EXPECT_EQ(shown, expected) << test::written(page);
}

}  // namespace
