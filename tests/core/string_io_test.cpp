// The string IO and its text kinds: links and download buttons, the label
// that follows the text, comparisons without case, random identifiers; the
// requirement IO's tracker link and the address IO's validation pattern.

#include "core/StringIO.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/AddressIO.h"
#include "core/NodeFactory.h"
#include "core/RequirementIO.h"
#include "formats/HTML.h"
#include "graphics/LVO.h"
#include "graphics/LVOKeyboard.h"
#include "graphics/LvFixture.h"
#include "graphics/lv_sim.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::named;
using test::attr;
using test::written;

// The fixture supplies the cached clock that the IOs stamp with; the first identifier below is
// expected at 1000, so a test that needs a later stamp moves the clock itself.
class StringIOTest : public test::ClockedTest {};

// --- string IO ------------------------------------------------------------------------

TEST_F(StringIOTest, EmptyMeansUnsetOrNoText) {
  StringIO note(named(nullptr, "note"));
  note.init();
  EXPECT_EQ(note.icon.get(), "citation");
  EXPECT_TRUE(note.isEmpty());
  // Writing the empty text counts as a write: isUnset() turns false while isEmpty() stays true, so
  // neither can stand in for the other.
  note.value.set("");
  EXPECT_FALSE(note.isUnset());
  EXPECT_TRUE(note.isEmpty());
  note.value.set("x");
  EXPECT_FALSE(note.isEmpty());
  EXPECT_STREQ(note.data(), "x");
}

TEST_F(StringIOTest, ComparisonsIgnoreTheCaseOfASCIILettersOnly) {
  struct Case {
    const char* value;
    const char* other;
    bool equal;
  };
  // "abcd" against "ABC" catches a comparison that stops at the shorter text. The last two rows
  // catch folding that flips bit 0x20 blindly: [ is 0x5B and { is 0x7B, and the bytes 0x84 and
  // 0xA4 differ by the same 0x20, yet neither pair may count as equal.
  const Case cases[] = {
      {"abc", "ABC", true},
      {"abcd", "ABC", false},
      {"", "", true},
      {"Serial-42 ok", "SERIAL-42 OK", true},
      {"a\xC3\x84", "A\xC3\xA4", false},  // bytes beyond ASCII compare as they are
      {"a[", "A{", false},               // punctuation next to the letters is not folded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " / " + c.other);
    StringIO io(named(nullptr, "name").set("value", c.value));
    io.init();
    EXPECT_EQ(io.equalsIgnoreCase(c.other), c.equal);
    EXPECT_EQ(io.differsIgnoreCase(c.other), !c.equal);
  }

  StringIO mixed(named(nullptr, "mixed").set("value", "AbC 12-Z_\xC3\x84!"));
  mixed.init();
  EXPECT_EQ(mixed.lowerCase(), "abc 12-z_\xC3\x84!");
  EXPECT_EQ(mixed.value.get(), "AbC 12-Z_\xC3\x84!");  // the value itself is kept
}

TEST_F(StringIOTest, RandomIdentifiersAreNewEachTimeStampedAndNotified) {
  StringIO id(named(nullptr, "session_id"));
  id.init();
  std::vector<std::string> seen;
  // Connected after init(), so the list holds what the two calls below send. The handler runs
  // inside setRandomUUID(), with the new value already in place; nothing is pumped before the list
  // is checked.
  id.get(EVENT_VALUE_CHANGED).connect([&] { seen.push_back(id.value.get()); });

  id.setRandomUUID();
  EXPECT_EQ(id.value.timestamp(), 1000u);
  xtime::cached_ns.store(2000);
  id.setRandomUUID();
  EXPECT_EQ(id.value.timestamp(), 2000u);

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0], seen[1]);
  // The literal 4 pins the version digit of a random UUID, and the ranges admit lower case letters
  // alone. regex_match needs the whole text, so braces or a trailing blank would fail.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}");
  for (const std::string& text : seen) EXPECT_TRUE(std::regex_match(text, uuid)) << text;
}

TEST_F(StringIOTest, LinksAndDownloadButtons) {
  Node top(named(nullptr, "top"));
  StringIO report(named(&top, "report").set("label", "Report").set("value", "/reports/a.csv"));
  top.init();

  HTML out("div");
  HTML& link = report.renderLink(out);
  EXPECT_EQ(link.tag(), "x-io-link");
  EXPECT_EQ(attr(link, "target"), "__blank");
  EXPECT_EQ(attr(link, "path"), "/report");
  EXPECT_EQ(attr(link, "value"), "/reports/a.csv");
  // The helper answers "<absent>" for a missing attribute, which keeps a plain link apart from the
  // button below, whose download attribute is present but empty.
  EXPECT_EQ(attr(link, "download"), "<absent>");

  HTML buttons("div");
  HTML& button = report.renderDownloadButton(buttons);
  ASSERT_EQ(buttons.childCount(), 1u);
  // The returned reference is the element inside the parent, not a copy, so a caller can go on
  // changing it in place.
  EXPECT_EQ(&buttons.child(0), &button);
  EXPECT_EQ(button.tag(), "x-io-link");
  EXPECT_EQ(attr(button, "target"), "__blank");
  EXPECT_EQ(attr(button, "download"), "");
  EXPECT_EQ(attr(button, "button"), "true");
  EXPECT_EQ(attr(button, "label"), "Report");
}

TEST_F(StringIOTest, TheFactoryKnowsStringAndRequirementIOsButNoAddressIO) {
  std::unique_ptr<Node> text(NodeFactory::create("string_io", named(nullptr, "a")));
  EXPECT_NE(dynamic_cast<StringIO*>(text.get()), nullptr);
  std::unique_ptr<Node> requirement(NodeFactory::create("requirement_io", named(nullptr, "b")));
  EXPECT_NE(dynamic_cast<RequirementIO*>(requirement.get()), nullptr);
  std::unique_ptr<Node> by_class(NodeFactory::create("RequirementIO", named(nullptr, "c")));
  EXPECT_NE(dynamic_cast<RequirementIO*>(by_class.get()), nullptr);
  EXPECT_FALSE(NodeFactory::has("address_io"));
}

// --- requirement IO -------------------------------------------------------------------

TEST_F(StringIOTest, ARequirementLinksToItsTrackerPage) {
  Node top(named(nullptr, "top"));
  RequirementIO requirement(named(&top, "requirement").set("label", "Requirement").set("value", "QVA-107"));
  RequirementIO none(named(&top, "none"));
  top.init();
  EXPECT_EQ(requirement.icon.get(), "citation");  // the string IO's defaults

  HTML out("div");
  HTML& row = requirement.renderPreviewHTML(out);
  EXPECT_EQ(row.tag(), "div");
  EXPECT_EQ(attr(row, "class"), "row align-center");
  ASSERT_EQ(row.childCount(), 1u);
  const HTML& link = row.child(0);
  EXPECT_EQ(link.tag(), "a");
  EXPECT_EQ(attr(link, "href"), std::string(RequirementIO::kTrackerURL) + "/browse/QVA-107");
  EXPECT_EQ(attr(link, "target"), "_");
  EXPECT_EQ(link.text(), "QVA-107");

  // Without a value the row is still made, but it holds no link, which would otherwise end in a
  // bare /browse/.
  HTML& empty = none.renderPreviewHTML(out);
  EXPECT_EQ(attr(empty, "class"), "row align-center");
  EXPECT_EQ(empty.childCount(), 0u);
}

TEST_F(StringIOTest, ARequirementKeyCannotLeaveItsPathSegmentOrItsText) {
  Node top(named(nullptr, "top"));
  RequirementIO requirement(named(&top, "requirement"));
  top.init();
  requirement.value.set("QVA-1/../x?a=<b>&\"c\" d#e");

  HTML out("div");
  const HTML& link = requirement.renderPreviewHTML(out).child(0);
  // The separators are percent-encoded, so the key stays one path segment: / becomes %2F, ?
  // becomes %3F and # becomes %23. The dots stay as they are, and without a real slash beside them
  // ".." does not climb a level.
  EXPECT_EQ(attr(link, "href"),
            std::string(RequirementIO::kTrackerURL) + "/browse/QVA-1%2F..%2Fx%3Fa%3D%3Cb%3E%26%22c%22%20d%23e");
  const std::string page = written(link);
  // The text needs another escaping than the address: <, >, & and " turn into entities, while /, ?
  // and # stay readable.
  EXPECT_NE(page.find(">QVA-1/../x?a=&lt;b&gt;&amp;&quot;c&quot; d#e</a>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
}

// --- address IO -------------------------------------------------------------------------

TEST(AddressPattern, AcceptsDottedQuadsWithoutLeadingZerosUpTo255) {
  const std::regex pattern(AddressIO::kPattern);
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"0.0.0.0", true},          {"255.255.255.0", true},    {"192.168.100.20", true},
      {"10.0.0.1", true},         {"199.249.250.9", true},    {"256.1.1.1", false},
      {"1.2.3.300", false},       {"01.1.1.1", false},        {"1.2.3", false},
      {"1.2.3.4.5", false},       {"1.2.3.4 ", false},        {" 1.2.3.4", false},
      {"1..2.3", false},          {"1,2,3,4", false},         {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(std::regex_match(c.text, pattern), c.accepted) << '"' << c.text << '"';
}

TEST_F(StringIOTest, AnAddressInputCarriesThePatternAndStaysATextInput) {
  Node top(named(nullptr, "top"));
  AddressIO address(named(&top, "address").set("label", "IP Address"));
  AddressIO gateway(named(&top, "gateway").set("pattern/value", "^10\\..*$").set("value", "10.0.0.1"));
  top.init();

  // Being numeric here does not make the web input numeric, as the attribute check below shows: a
  // dotted quad is not one number.
  EXPECT_TRUE(address.isNumeric());
  EXPECT_TRUE(address.isUnset());  // no value of its own
  HTML out("div");
  HTML& input = address.renderInputHTML(out);
  EXPECT_EQ(input.tag(), "x-input");
  EXPECT_EQ(attr(input, "pattern"), AddressIO::kPattern);
  EXPECT_EQ(attr(input, "numeric"), "false");
  EXPECT_EQ(attr(input, "label"), "IP Address");
  EXPECT_EQ(attr(address.renderLink(out), "pattern"), AddressIO::kPattern);

  // The configuration replaces the expression through the child's key.
  EXPECT_EQ(attr(gateway.renderInputHTML(out), "pattern"), "^10\\..*$");

  // The controller stores what writers send, valid or not.
  address.value.setFromText("999.1.1");
  // This text has three groups and 999 is out of range, so it does not match the pattern. Code
  // that reads the value must therefore cope with any text.
  EXPECT_EQ(address.value.get(), "999.1.1");
}

// --- local display -----------------------------------------------------------------------

class StringIOLvTest : public test::Clocked<test::LvFixture> {};

TEST_F(StringIOLvTest, TheValueLabelFollowsTheText) {
  Node top(named(nullptr, "top"));
  StringIO status(named(&top, "status").set("value", "Idle"));
  top.init();
  LVO screen;
  screen.object();
  LVO& label = status.renderValueLabelLVO(screen);
  EXPECT_STREQ(label.getText(), "Idle");

  // The clock moves first so that the new text gets a later stamp than the one already shown; the
  // label is read again after update() has run.
  xtime::cached_ns.fetch_add(1000);
  status.value.set("Measuring");
  screen.update();
  EXPECT_STREQ(label.getText(), "Measuring");
}

TEST_F(StringIOLvTest, AnAddressIsTypedOnTheNumericKeypad) {
  Node top(named(nullptr, "top"));
  AddressIO address(named(&top, "address").set("label", "Address").set("value", "192.168.1.2"));
  top.init();
  LVOKeyboard keyboard;
  LVO screen;
  screen.object().size(1024, 600);
  screen.button();  // so that the input does not start with the focus
  LVO& area = address.renderInputLVO(screen);
  keyboard.renderKeyboardLVO(screen);
  screen.loadScreen();

  // The click gives the area the focus, which brings up the keypad; the keyboard has to be on the
  // screen by then.
  lv_sim_click(area.get());
  ASSERT_TRUE(keyboard.isShown());
  EXPECT_EQ(lv_keyboard_get_mode(keyboard.getKeyboard()), LV_KEYBOARD_MODE_NUMBER);
}

}  // namespace
