// The select IO: its options, the selection rules, its "x-select" element and
// its documentation; the process-signal select.

#include "core/SelectIO.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/NodeFactory.h"
#include "core/StringIO.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::attr;
using test::named;

class SelectIOTest : public test::ClockedTest {};

// Keeps the order of options(), so one comparison checks order, missing options and duplicates
// together.
std::vector<std::string> names(const SelectIO& select) {
  std::vector<std::string> out;
  for (const IOBase* option : select.options()) out.push_back(option->getName());
  return out;
}

TEST_F(SelectIOTest, OptionsAreOfferedOnesThenChildrenWithoutTheSelectsMembers) {
  // The tree lives on the stack and each node is given its parent's address, so parents are
  // declared first and destroyed last.
  Node top(VTree().set("name", "top"));
  StringIO elsewhere(named(&top, "elsewhere"));
  SelectIO mode(named(&top, "mode"));
  ButtonIO fast(named(&mode, "fast").set("label", "Fast"));
  ButtonIO slow(named(&mode, "slow").set("label", "Slow"));
  // elsewhere is a child of top, not of mode, so only this call makes it an option.
  mode.addOption(elsewhere);
  mode.addOption(slow);  // offered early: not taken twice
  top.init();
  // Offered options come first: elsewhere, slow. The children fast and slow follow, but slow is
  // already in the list, so only fast is added. The select's own members, such as dropdown, are
  // left out.
  EXPECT_EQ(names(mode), (std::vector<std::string>{"elsewhere", "slow", "fast"}));
  EXPECT_FALSE(mode.readonly.get());
  EXPECT_EQ(mode.icon.get(), "multi-select");
  EXPECT_TRUE(mode.dropdown.hidden.get());
  EXPECT_FALSE(mode.enable_when_selected.value.get());

  // Unset value: the first option; a member's name selects nothing of its own.
  EXPECT_EQ(mode.value.get(), "elsewhere");
  // dropdown is a member of the select, not an option, so the name is treated like any unknown one
  // and the value falls back to the first option.
  mode.value.set("dropdown");
  EXPECT_EQ(mode.value.get(), "elsewhere");
  EXPECT_EQ(mode.getSelectedOption(), &elsewhere);
}

TEST_F(SelectIOTest, SelectionRules) {
  Node top(VTree().set("name", "top"));
  // "other" names no option here; the select still ends up on its single option during init.
  SelectIO single(named(&top, "single").set("value", "other"));
  ButtonIO only(named(&single, "only").set("label", "Only One"));
  SelectIO mode(named(&top, "mode").set("value", "slow"));
  ButtonIO fast(named(&mode, "fast").set("label", "Fast"));
  ButtonIO slow(named(&mode, "slow").set("label", "Slow"));
  SelectIO empty(named(&top, "empty").set("value", "anything"));
  top.init();

  // One option: selected whatever the value says.
  EXPECT_EQ(single.value.get(), "only");
  EXPECT_EQ(single.getSelectedOption(), &only);
  EXPECT_EQ(single.getSelectedLabel(), "Only One");

  // The configured value names an option and stays.
  EXPECT_EQ(mode.value.get(), "slow");
  EXPECT_TRUE(mode.isSelected(slow));
  EXPECT_FALSE(mode.isSelected(fast));
  EXPECT_EQ(mode.getSelectedName(), "slow");

  // A stray value is announced, then replaced by the first option's name.
  std::vector<std::string> announced;
  // Connected only after init, so announcements made while the values settle are not counted.
  mode.get(EVENT_VALUE_CHANGED).connect([&] { announced.push_back(mode.value.get()); });
  // Moves the cached clock on by hand, so the next write gets a later stamp than the ones made
  // during init.
  xtime::cached_ns.fetch_add(1000);
  mode.value.set("turbo");
  EXPECT_EQ(mode.value.get(), "fast");
  // Announced twice: the stray value, then (nested) the correction.
  EXPECT_EQ(announced.size(), 2u);
  EXPECT_LT(mode.state_time.value.get(), 1.0);  // restarted

  // Pressing an option selects it; pressing the selected one announces nothing.
  announced.clear();
  // Writing true to the button's value is the press. The select takes the button's name and the
  // button reads false again, so the same button can be pressed once more below.
  slow.value.set(true);
  EXPECT_EQ(mode.value.get(), "slow");
  EXPECT_FALSE(slow.value.get());
  EXPECT_EQ(announced.size(), 1u);
  slow.value.set(true);
  // slow is already selected, so the count stays at 1 from the first press.
  EXPECT_EQ(announced.size(), 1u);

  // No options: the value is kept, nothing is selected.
  EXPECT_EQ(empty.value.get(), "anything");
  // Without options the selected option is null, so callers have to check it, while the name and
  // label come back as empty strings.
  EXPECT_EQ(empty.getSelectedOption(), nullptr);
  EXPECT_EQ(empty.getSelectedName(), "");
  EXPECT_EQ(empty.getSelectedLabel(), "");
}

TEST_F(SelectIOTest, SelectElementCarriesItsOptionsTheHiddenOnesMarked) {
  Node top(VTree().set("name", "top"));
  SelectIO mode(named(&top, "mode").set("label", "Mode"));
  ButtonIO fast(named(&mode, "fast").set("label", "Fast"));
  ButtonIO secret(named(&mode, "secret").set("hidden", "true"));
  // A slash in a key reaches into a member: "dropdown/value" configures the value field of the
  // select's dropdown. This select has no options, and its flags must still reach the element.
  SelectIO dropdown(named(&top, "list").set("dropdown/value", "true").set("enable_when_selected/value", "true"));
  top.init();

  // Each rendering gets its own page, which stays alive as long as the returned reference is used.
  HTML page;
  const HTML& select = mode.renderInputHTML(page);
  EXPECT_EQ(select.tag(), "x-select");
  // No value was configured, so the element already carries the name of the first option.
  EXPECT_EQ(attr(select, "value"), "fast");
  EXPECT_EQ(attr(select, "path"), "/mode");
  // attr gives "<absent>" for a missing attribute. A flag that is off is left out altogether
  // rather than written as "false".
  EXPECT_EQ(attr(select, "dropdown"), "<absent>");
  EXPECT_EQ(attr(select, "enable-when-selected"), "<absent>");
  // The hidden option counts too: both children are rendered, in option order.
  ASSERT_EQ(select.childCount(), 2u);
  EXPECT_EQ(select.child(0).tag(), "option");
  EXPECT_EQ(attr(select.child(0), "label"), "Fast");
  EXPECT_EQ(attr(select.child(0), "hidden"), "<absent>");
  // A hidden option comes marked: the page shows it once the program does.
  EXPECT_EQ(attr(select.child(1), "path"), "/mode/secret");
  EXPECT_EQ(attr(select.child(1), "hidden"), "true");

  // A hidden option is not shown but can be selected by name.
  mode.value.set("secret");
  EXPECT_EQ(mode.getSelectedOption(), &secret);

  HTML other;
  const HTML& list = dropdown.renderInputHTML(other);
  EXPECT_EQ(attr(list, "dropdown"), "true");
  EXPECT_EQ(attr(list, "enable-when-selected"), "true");

  // Inline, iconic and summary forms use the select's element.
  HTML inline_page;
  EXPECT_EQ(mode.renderInlineHTML(inline_page).tag(), "x-select");
  HTML iconic_page;
  EXPECT_EQ(attr(mode.renderIconicHTML(iconic_page), "iconic"), "true");
  HTML group_page;
  std::string group_text;
  // The select may sit at any depth inside the preview, so the whole element is written out as
  // text and searched instead of comparing the outer tag.
  mode.renderPreviewHTML(group_page).writeElement(group_text, "'");
  EXPECT_NE(group_text.find("<x-select"), std::string::npos) << group_text;
}

TEST_F(SelectIOTest, DocumentationListsTheOptions) {
  Node top(VTree().set("name", "top"));
  SelectIO mode(named(&top, "mode"));
  ButtonIO fast(named(&mode, "fast").set("label", "Fast"));
  ButtonIO slow(named(&mode, "slow").set("label", "Slow"));
  SelectIO empty(named(&top, "empty"));
  top.init();

  markdown::Document doc;
  // describeClass lists the labels alone, while describeType pairs each option's name with its
  // label.
  mode.describeClass(doc);
  EXPECT_NE(doc.str().find("The available options include: `Fast`, `Slow`\n\n"), std::string::npos) << doc.str();
  // The document is emptied between calls, so each search sees only the text of the call just
  // made.
  markdown::clear(doc);
  mode.describeType(doc);
  EXPECT_NE(doc.str().find("The options include: `fast` `Fast`, `slow` `Slow`\n\n"), std::string::npos) << doc.str();
  markdown::clear(doc);
  mode.describeExamples(doc);
  // The expected address is built from the node's own URL, and the example writes the first
  // option's name, fast, as a JSON string.
  const std::string url = mode.getURL() + "/value.json";
  EXPECT_NE(doc.str().find("url = \"" + url + "\"\n\n# Set the selected option to 'fast'.\n"
                           "print(requests.put(url, json.dumps(\"fast\")).json())\n# Get the selected option.\n"
                           "print(requests.get(url).json())\n```\n\n"),
            std::string::npos)
      << doc.str();

  markdown::clear(doc);
  empty.describeClass(doc);
  EXPECT_NE(doc.str().find("There are currently no available options."), std::string::npos);
  markdown::clear(doc);
  empty.describeExamples(doc);
  // With no option name to borrow, the example falls back to the value "test".
  EXPECT_NE(doc.str().find("json.dumps(\"test\")"), std::string::npos);
}

TEST_F(SelectIOTest, ProcessSignalSelectHasItsTenOptionsAsADropdown) {
  // The factory gives null for "select_io": a plain select cannot be created by that name, only
  // constructed in code.
  EXPECT_EQ(NodeFactory::create("select_io", VTree().set("name", "x")), nullptr);
  Node top(VTree().set("name", "top"));
  ProcessSignalSelectIO pin(named(&top, "pin"));
  top.init();
  // The test adds no options; the class brings its own. Their order matters, because the checks
  // below pick them by index: 1 is in_gate, 3 in_point_start, 6 out_dose_enable and 9
  // out_beam_shutoff.
  EXPECT_EQ(names(pin), (std::vector<std::string>{"null", "in_gate", "in_safety", "in_point_start",
                                                  "out_point_started", "out_point_done", "out_dose_enable",
                                                  "out_q_pulse", "out_beam_intensity", "out_beam_shutoff"}));
  // "null" is an ordinary option name here, not a missing value. It is first in the list, so an
  // unset select lands on it.
  EXPECT_EQ(pin.value.get(), "null");
  EXPECT_EQ(pin.options()[1]->getLabel(), "in_gate");
  EXPECT_EQ(pin.options()[1]->icon.get(), "pause");
  EXPECT_EQ(pin.options()[9]->icon.get(), "pulse");
  // Confirms that the options really are buttons, which the static_cast further down relies on.
  EXPECT_TRUE(dynamic_cast<ButtonIO*>(pin.options()[3]) != nullptr);
  HTML page;
  // The dropdown flag is on by default here, whereas a plain SelectIO leaves it off.
  EXPECT_EQ(attr(pin.renderInputHTML(page), "dropdown"), "true");

  // Pressing an option selects its signal.
  static_cast<ButtonIO*>(pin.options()[6])->value.set(true);
  EXPECT_EQ(pin.value.get(), "out_dose_enable");

  // Built after top was initialised, so it needs its own init call. Its configured value and
  // dropdown flag must win over the defaults of the class.
  ProcessSignalSelectIO configured(named(&top, "other").set("value", "in_gate").set("dropdown/value", "false"));
  configured.init();
  EXPECT_EQ(configured.value.get(), "in_gate");
  HTML other;
  EXPECT_EQ(attr(configured.renderInputHTML(other), "dropdown"), "<absent>");
}

}  // namespace
