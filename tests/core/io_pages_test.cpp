// The renderings of IOs: browser inputs, plots, field lists, legends and
// tooltips; documentation with examples; local-display inputs.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/InterlockIO.h"
#include "core/PermissionManager.h"
#include "core/StringIO.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "graphics/LVO.h"
#include "graphics/LVOKeyboard.h"
#include "graphics/LvFixture.h"
#include "graphics/lv_sim.h"
#include "std/xtime.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/ClockedTest.h"

namespace {

// The fixture adds nothing of its own to ClockedTest. Each test builds a small tree on the stack,
// the parent Node first and the IOs attached to it through named(), and calls init() on the top
// before it renders. Locals go in reverse order, so the IOs are destroyed before the node they
// hang under.
class IOPagesTest : public test::ClockedTest {};

using test::attr;
using test::all;
using test::named;

// --- inputs -----------------------------------------------------------------------

TEST_F(IOPagesTest, InputsFollowTypeReadonlyAndFormat) {
  Node top(named(nullptr, "top"));
  // Settings are given as text and parsed into the typed fields, just as a configuration would
  // give them.
  IO<double> gauge(named(&top, "gauge").set("readonly", "true").set("value", "1.23456"));
  IO<double> setpoint(named(&top, "setpoint").set("format", "").set("value", "2.5"));
  IO<double> count(named(&top, "count").set("format", ".0f").set("value", "7.4"));
  IO<bool> enable(named(&top, "enable"));
  StringIO note(named(&top, "note"));
  IOBase bare(named(&top, "bare"));
  top.init();

  // The pointer to the base class lets one table hold IOs of different value types; what differs
  // between the rows then comes from the objects themselves.
  struct Case {
    const IOBase* io;
    const char* type;
    const char* readonly;
    const char* numeric;
    const char* format;
  };
  // A read-only number is shown as "text" but stays numeric. The format falls back to ".5~g" both
  // when it was never set (gauge) and when it was set to an empty string (setpoint), while count
  // keeps its own ".0f". The bare IO has no value, so it is neither numeric nor formatted.
  const Case cases[] = {
      {&gauge, "text", "true", "true", ".5~g"},        {&setpoint, "number", "false", "true", ".5~g"},
      {&count, "number", "false", "true", ".0f"},      {&enable, "checkbox", "false", "true", "<bool>"},
      {&note, "text", "false", "false", "<string>"},   {&bare, "text", "false", "false", ""},
  };
  for (const Case& c : cases) {
    // Names the IO in each failure message, since all rows share the same lines.
    SCOPED_TRACE(c.io->getName());
    EXPECT_STREQ(c.io->inputType(), c.type);
    HTML out("div");
    // The reference returned is the input element itself, not the div it was rendered into. A
    // fresh div for each row keeps the rows apart.
    HTML& input = c.io->renderInputHTML(out);
    EXPECT_EQ(input.tag(), "x-input");
    EXPECT_EQ(attr(input, "readonly"), c.readonly);
    EXPECT_EQ(attr(input, "numeric"), c.numeric);
    EXPECT_EQ(attr(input, "path"), c.io->getPath());
    // "<bool>" and "<string>" are markers of this table, not expected texts: they send the check
    // to the default format of the value field. The other rows compare literally, so valueField()
    // is not used for the bare IO.
    const std::string expected_format = std::string(c.format) == "<bool>" || std::string(c.format) == "<string>"
                                            ? c.io->valueField()->defaultFormat()
                                            : c.format;
    EXPECT_EQ(attr(input, "format"), expected_format);
  }
  // The attribute that carries the value follows the input type: a checkbox is set through
  // "checked", a number through "value".
  EXPECT_STREQ(enable.inputValueAttribute(), "checked");
  EXPECT_STREQ(setpoint.inputValueAttribute(), "value");

  // The explicit flag wins over the field.
  HTML out("div");
  // setpoint rendered as writable in the table above, so the "true" here can only come from the
  // argument.
  EXPECT_EQ(attr(setpoint.renderInputHTML(out, true), "readonly"), "true");

  // Display texts: "{}" for an empty format, the format inside "{:...}" otherwise.
  EXPECT_EQ(setpoint.displayString(), "2.5");
  // The format rounds the text only: 7.4 with ".0f" reads "7".
  EXPECT_EQ(count.displayString(), "7");
  IO<double> rounded(named(&top, "rounded").set("format", ".1f").set("value", "3.14159"));
  // This IO joined the tree after top.init() had run, so it has to be initialised by itself.
  rounded.init();
  EXPECT_EQ(rounded.displayString(), "3.1");
  std::string appended = "v=";
  // displayText() appends to the string it is given, which is why "v=" is still there in front of
  // "3.1".
  rounded.displayText(appended);
  EXPECT_EQ(appended, "v=3.1");
  EXPECT_EQ(bare.displayString(), "");
  // Browser formats trim insignificant zeros with "~"; the display does the same.
  IO<double> trimmed(named(&top, "trimmed").set("format", ".3~g").set("value", "2.5"));
  trimmed.init();
  EXPECT_EQ(trimmed.displayString(), "2.5");
}

TEST_F(IOPagesTest, NumbersGetAPlotTabAndTextsNone) {
  Node top(named(nullptr, "top"));
  DigitalIO enable(named(&top, "enable").set("value", "true"));
  IO<float> current(named(&top, "current").set("label", "Current"));
  StringIO note(named(&top, "note"));
  top.init();

  {
    HTML tabs("x-tabs");
    enable.renderLinksHTML(tabs);
    // An ASSERT, because the lines below index the children; a wrong count must end the test
    // before child(0) is reached.
    ASSERT_EQ(tabs.childCount(), 3u);  // the plot, then the two documentation tabs
    const HTML& tab = tabs.child(0);
    EXPECT_EQ(attr(tab, "path"), "/enable/plot");
    EXPECT_EQ(attr(tab, "icon"), "timeline-line-chart");
    EXPECT_EQ(attr(tab, "label"), "Time Series Plot");
    ASSERT_EQ(tab.childCount(), 1u);
    const HTML& figure = tab.child(0);
    EXPECT_EQ(figure.tag(), "figure");
    // The blank in front belongs to the expected text, since the attribute is compared as a whole.
    EXPECT_EQ(attr(figure, "class"), " grow-1");
    // A digital value plots with a whole-number axis, while the float further down gets ".3~g".
    EXPECT_EQ(attr(figure, "right-axis-format"), ".0f");
    ASSERT_EQ(figure.childCount(), 1u);
    const HTML& source = figure.child(0);
    EXPECT_EQ(source.tag(), "x-data-source");
    EXPECT_EQ(attr(source, "buffered"), "true");
    EXPECT_EQ(attr(source, "value"), "true");
    EXPECT_EQ(attr(source, "time"), "1000");
    EXPECT_EQ(attr(tabs.child(1), "label"), "User Docs");
  }
  {
    HTML tabs("x-tabs");
    current.renderLinksHTML(tabs);
    ASSERT_EQ(tabs.childCount(), 3u);
    const HTML& figure = tabs.child(0).child(0);
    EXPECT_EQ(attr(figure, "right-axis-format"), ".3~g");
    EXPECT_EQ(attr(figure, "right-axis-label-text"), "Current");
    // An unset value gives no value or time to start from... but still the source.
    EXPECT_EQ(attr(figure.child(0), "path"), "/current");
  }
  {
    HTML tabs("x-tabs");
    note.renderLinksHTML(tabs);
    ASSERT_EQ(tabs.childCount(), 2u);
    EXPECT_EQ(attr(tabs.child(0), "label"), "User Docs");
    // The tab count alone would not tell a plot from a document, so the whole rendering is
    // searched for a figure.
    EXPECT_TRUE(all(tabs, "figure").empty());
    HTML plot("div");
    // Asked directly, a text IO still answers with an element, but one without an axis format.
    // "<absent>" is how attr() reports a missing attribute, which keeps it apart from an empty
    // one.
    EXPECT_EQ(attr(note.renderPlotHTML(plot), "right-axis-format"), "<absent>");
  }
}

TEST_F(IOPagesTest, TooltipAndLegendCarryTheUnits) {
  Node top(named(nullptr, "top"));
  IO<double> current(named(&top, "current").set("label", "Label").set("units", "mA"));
  IO<double> dose(named(&top, "dose")
                      .set("label", "Dose")
                      .set("units", "Gy")
                      .set("detail", "Delivered dose.")
                      .set("alias", "io_pages_dose"));
  // Units that are set to an empty string are a case of their own, different from units never set;
  // they must not leave an empty pair of parentheses behind.
  IO<double> plain(named(&top, "plain").set("label", "Plain").set("units", ""));
  top.init();

  // The tooltip is built of lines: the label with its units, the detail, the path and the alias. A
  // part that is not set leaves no blank line, so this IO gives two lines and the next one four.
  // The top node's name does not appear in the path.
  EXPECT_EQ(current.getTooltip(), "Label (mA)\n/current");
  EXPECT_EQ(dose.getTooltip(), "Dose (Gy)\nDelivered dose.\n/dose\nio_pages_dose");

  // IOs carry an icon by default: the icon, then the text in a span.
  HTML out("fieldset");
  HTML& legend = current.renderLegendHTML(out);
  EXPECT_EQ(legend.tag(), "legend");
  ASSERT_EQ(legend.childCount(), 2u);
  EXPECT_EQ(attr(legend.child(0), "style"), "margin-right: 0.2em;");
  EXPECT_EQ(legend.child(1).tag(), "span");
  EXPECT_EQ(legend.child(1).text(), "Label (mA)");
  // Set but empty units are left out of the legend.
  HTML& empty_units = plain.renderLegendHTML(out);
  // The text is child 1 because this IO still has the default icon as child 0.
  EXPECT_EQ(empty_units.child(1).text(), "Plain");

  // Without an icon the legend holds the text itself.
  IO<double> iconless(named(&top, "iconless").set("label", "Bare").set("units", "V").set("icon", ""));
  iconless.init();
  HTML out2("fieldset");
  HTML& text_only = iconless.renderLegendHTML(out2);
  EXPECT_EQ(text_only.text(), "Bare (V)");
}

TEST_F(IOPagesTest, FieldListShowsSetFieldsInDeclarationOrder) {
  Node top(named(nullptr, "top"));
  IO<double> gain(named(&top, "gain").set("units", "V").set("readonly", "true").set("value", "2"));
  top.init();

  HTML out("div");
  // The addresses are compared: the call must answer the very element it was given, not a new one.
  EXPECT_EQ(&gain.renderFieldsHTML(out), &out);
  ASSERT_EQ(out.childCount(), 1u);
  std::vector<std::string> shown;
  // Only the divs with the form-group class are field rows; other divs in the rendering are layout
  // and are passed over. The first label of a row holds the field's name.
  for (const HTML* group : all(out.child(0), "div"))
    if (attr(*group, "class").find("bp5-form-group") != std::string::npos) {
      EXPECT_NE(attr(*group, "class").find("bp5-inline"), std::string::npos);
      shown.push_back(all(*group, "label").at(0)->text());
    }
  // name, icon (a default), value_type, readonly, writable, units, value; unset ones absent.
  std::vector<std::string> expected;
  // The expected list is worked out from the node instead of being written down, so a field that
  // gains a default value does not break the test.
  std::vector<const FieldBase*> fields = gain.getEachChild<FieldBase>();
  // Declaration order is taken from getIndex(), so the test does not rely on the order in which
  // getEachChild() hands out the fields.
  std::sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->getIndex() < b->getIndex(); });
  for (const FieldBase* field : fields)
    if (!field->isUnset()) expected.push_back(field->getName());
  EXPECT_EQ(shown, expected);
  // Fixed names keep the comparison above from passing when both lists are wrong in the same way:
  // units was set, symbol was not, and value has to come last.
  EXPECT_NE(std::find(shown.begin(), shown.end(), "units"), shown.end());
  EXPECT_EQ(std::find(shown.begin(), shown.end(), "symbol"), shown.end());
  EXPECT_EQ(shown.back(), "value");
}

TEST_F(IOPagesTest, PreviewValueAndDialog) {
  Node top(named(nullptr, "top"));
  IO<double> level(named(&top, "level").set("label", "Level"));
  IO<int> steps(named(&top, "steps"));
  top.init();

  HTML out("div");
  HTML& group = level.renderPreviewHTML(out);
  EXPECT_EQ(attr(group, "class"), "bp5-form-group");
  ASSERT_EQ(group.childCount(), 2u);
  EXPECT_EQ(group.child(0).text(), "Level");
  // The input sits one level down, inside the second child of the group, and not directly beside
  // the label.
  EXPECT_EQ(group.child(1).child(0).tag(), "x-input");
  HTML unlabeled("div");
  // An empty label drops the label element altogether, so the count falls from two to one.
  EXPECT_EQ(level.renderFormGroupHTML(unlabeled, "").childCount(), 1u);

  HTML side("div");
  EXPECT_EQ(&level.renderValueHTML(side), &side);
  EXPECT_NE(attr(side.child(0), "class").find("bp5-large"), std::string::npos);

  HTML dialogs("div");
  // Both dialogs go into the same parent, so each check works on the returned element and not on a
  // position among the children. The class is searched rather than compared, since it holds other
  // names too.
  EXPECT_NE(attr(level.renderDialogHTML(dialogs), "class").find("full-width"), std::string::npos);
  EXPECT_EQ(attr(steps.renderDialogHTML(dialogs), "class").find("full-width"), std::string::npos);
}

// --- documentation --------------------------------------------------------------------

TEST_F(IOPagesTest, DetailsListSetAttributesAndTheSpreadsheetFormula) {
  Node top(named(nullptr, "top"));
  IO<double> flow(named(&top, "flow").set("label", "Flow").set("units", "l/min").set("symbol", "flow_a"));
  StringIO serial(named(&top, "serial").set("label", "Serial"));
  top.init();

  markdown::Document doc;
  flow.describeDetails(doc);
  const std::string& text = doc.str();
  // The address is asked of the IO, so the test holds whatever address the device answers under.
  const std::string url = flow.getURL() + "/value.json";
  EXPECT_NE(text.find("No extra description available."), std::string::npos);
  EXPECT_NE(text.find("Expression Examples"), std::string::npos);
  // These sentences are matched letter for letter with the generated text; a change of wording
  // there has to be repeated here.
  EXPECT_NE(text.find("This expression takes the value of Flow and multiples it by 2."), std::string::npos);
  EXPECT_NE(text.find("flow_a * 2\n"), std::string::npos);
  EXPECT_NE(text.find("sqrt(flow_a^2 + 1)\n"), std::string::npos);
  EXPECT_NE(text.find("This Excel formula querys the value of Flow and inserts it into the cell."),
            std::string::npos);
  EXPECT_NE(text.find("`0*NOW()`"), std::string::npos);
  // The reply of WEBSERVICE is text, so a number is wrapped in VALUE(). NOW() is recalculated with
  // the sheet, and multiplied by zero it makes the cell refresh without changing the result. A
  // text IO gets neither, as the serial number below shows, since a sum with text would be an
  // error.
  EXPECT_NE(text.find("=VALUE(WEBSERVICE(\"" + url + "\")) + 0*NOW()\n"), std::string::npos);
  // The units sentence comes before the symbol's, and both before the examples.
  markdown::Document units_sentence, symbol_sentence;
  // Each field describes itself into a document of its own. That gives the exact sentence to look
  // for without copying its wording here.
  flow.units.describe(units_sentence);
  flow.symbol.describe(symbol_sentence);
  const auto units_at = text.find(units_sentence.str());
  const auto symbol_at = text.find(symbol_sentence.str());
  // Both positions must be found before they are compared: npos is the largest value of its type,
  // so a missing symbol sentence would pass the "less than" check below.
  ASSERT_NE(units_at, std::string::npos);
  ASSERT_NE(symbol_at, std::string::npos);
  EXPECT_LT(units_at, symbol_at);
  EXPECT_LT(symbol_at, text.find("Expression Examples"));

  markdown::Document plain;
  serial.describeDetails(plain);
  EXPECT_EQ(plain.str().find("0*NOW()"), std::string::npos);
  // The expression examples are built on the symbol, and this IO has none, so the whole section is
  // left out.
  EXPECT_EQ(plain.str().find("Expression Examples"), std::string::npos);
  EXPECT_NE(plain.str().find("=WEBSERVICE(\"" + serial.getURL() + "/value.json\")\n"), std::string::npos);
}

TEST_F(IOPagesTest, PythonExampleReadsOrWritesByTheReadonlyFlag) {
  Node top(named(nullptr, "top"));
  IO<double> gauge(named(&top, "gauge").set("readonly", "true").set("units", "mA"));
  IO<int> steps(named(&top, "steps").set("units", "mm"));
  IO<double> gain(named(&top, "gain"));
  DigitalIO enable(named(&top, "enable"));
  StringIO note(named(&top, "note"));
  IO<std::vector<int>> list(named(&top, "list"));
  top.init();

  // Taking the base class lets one lambda serve every value type. It returns the text by value, as
  // the document ends with the call.
  auto example = [](const IOBase& io) {
    markdown::Document doc;
    io.describeExamples(doc);
    return doc.str();
  };

  const std::string read = example(gauge);
  EXPECT_NE(read.find("The following Python code demonstrates how to query and print the value of this IO using the "
                      "requests library. "),
            std::string::npos);
  // The whole block is compared, line feeds included, so that the order of the Python lines is
  // fixed as well. The units go into the comment above the request.
  const std::string read_block = "import requests\n\nurl = \"" + gauge.getURL() +
                                 "/value.json\"\n\n# Response should be the value of the IO in mA\n"
                                 "print(requests.get(url).json())\n";
  EXPECT_NE(read.find(read_block), std::string::npos) << read;
  // Only the writing example calls json.dumps(), so the reading one must not import json.
  EXPECT_EQ(read.find("import json"), std::string::npos);

  const std::string write = example(steps);
  // A writable IO gets a put followed by a get. The sample value suits an integer, and the units
  // follow it as a Python comment.
  const std::string write_block = "import requests\nimport json\n\nurl = \"" + steps.getURL() +
                                  "/value.json\"\n\nvalue = 1  # mm\n\n# Set the value\n"
                                  "print(requests.put(url, json.dumps(value)).json())\n\n"
                                  "# Response should be the same as the value you set\n"
                                  "print(requests.get(url).json())\n";
  EXPECT_NE(write.find(write_block), std::string::npos) << write;

  // The line feed directly after the number shows that an IO without units gets no trailing
  // comment.
  EXPECT_NE(example(gain).find("value = 1.23\n"), std::string::npos);
  EXPECT_NE(example(enable).find("value = true\n"), std::string::npos);
  EXPECT_NE(example(note).find("value = \"my_string\"\n"), std::string::npos);
  EXPECT_NE(example(list).find("value = 1.23\n"), std::string::npos);
}

// --- local display ---------------------------------------------------------------------

// Each test builds its IOs first, then the keyboard and the screen, so that
// the screen's wrappers (and their field bindings) go before the IOs do.
class IOLvTest : public test::Clocked<test::LvFixture> {
 protected:
  // A screen whose first object is a button, so that a later input does not
  // start with the focus and a click focuses it.
  static void open(LVO& screen) {
    screen.object().size(1024, 600);
    screen.button();
  }
};

TEST_F(IOLvTest, AWritableInputOpensTheKeyboardAndWritesTheEntry) {
  Node top(named(nullptr, "top"));
  IO<double> setpoint(named(&top, "setpoint").set("label", "Setpoint").set("units", "mA").set("value", "1.5"));
  top.init();
  LVOKeyboard keyboard;
  LVO screen;
  open(screen);
  // The call returns the text area, the object that takes the focus and the entry; the units label
  // hangs under it as a child.
  LVO& area = setpoint.renderInputLVO(screen);
  keyboard.renderKeyboardLVO(screen);
  // The screen has to be the active one before the simulated click can act on it.
  screen.loadScreen();

  EXPECT_STREQ(area.getText(), "1.5");
  EXPECT_TRUE(lv_textarea_get_one_line(area.get()));
  EXPECT_FALSE(area.isReadonly());
  ASSERT_EQ(area.getChildren().size(), 1u);  // the units label
  EXPECT_STREQ(area.getChildren().front().getText(), "mA");

  // The click gives the area the focus, and the focus is what opens the keyboard and makes this
  // area its target.
  lv_sim_click(area.get());
  ASSERT_TRUE(keyboard.isShown());
  EXPECT_EQ(keyboard.getTarget(), &area);
  EXPECT_STREQ(lv_label_get_text(keyboard.getTitle()), "Setpoint");
  EXPECT_STREQ(lv_label_get_text(keyboard.getUnits()), "mA");
  // The key layout follows the value type: digits for a number here, lower-case letters for the
  // text IO in a later test.
  EXPECT_EQ(lv_keyboard_get_mode(keyboard.getKeyboard()), LV_KEYBOARD_MODE_NUMBER);

  tick();
  // The entry starts from the text on show: "1.5" loses its last character to become "1.", the key
  // 2 makes it "1.2", and OK hands that to the value.
  ASSERT_TRUE(lv_sim_click_btn_text(keyboard.getKeyboard(), LV_SYMBOL_BACKSPACE));
  ASSERT_TRUE(lv_sim_click_btn_text(keyboard.getKeyboard(), "2"));
  ASSERT_TRUE(lv_sim_click_btn_text(keyboard.getKeyboard(), LV_SYMBOL_OK));
  EXPECT_DOUBLE_EQ(setpoint.value.get(), 1.2);

  // A value set elsewhere reaches the text area at the next update.
  tick();
  setpoint.value.set(4.25);
  // The text follows the field only when the screen updates, so without this call the area would
  // still show the earlier entry.
  screen.update();
  EXPECT_STREQ(area.getText(), "4.25");
  EXPECT_DOUBLE_EQ(setpoint.value.get(), 4.25);
}

TEST_F(IOLvTest, TheDisplayedTextIsNeverWrittenBack) {
  Node top(named(nullptr, "top"));
  IO<double> level(named(&top, "level").set("format", ".1f").set("value", "2.25"));
  top.init();
  LVO screen;
  open(screen);
  LVO& area = level.renderInputLVO(screen);
  // 2.25 is exact in binary and lies halfway between 2.2 and 2.3; the tie goes to the even digit.
  EXPECT_STREQ(area.getText(), "2.2");

  int changes = 0;
  level.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  tick();
  level.value.set(3.14159);
  screen.update();
  EXPECT_STREQ(area.getText(), "3.1");
  EXPECT_DOUBLE_EQ(level.value.get(), 3.14159);  // not rounded to the display format
  // One change, from set() itself. If the shown "3.1" were written back, it would raise a second
  // event and the value would lose its digits.
  EXPECT_EQ(changes, 1);
}

TEST_F(IOLvTest, AReadonlyInputCannotBeClickedAndOpensNoKeyboard) {
  Node top(named(nullptr, "top"));
  IO<double> gauge(named(&top, "gauge").set("readonly", "true").set("value", "9"));
  top.init();
  LVOKeyboard keyboard;
  LVO screen;
  open(screen);
  LVO& area = gauge.renderInputLVO(screen);
  keyboard.renderKeyboardLVO(screen);
  screen.loadScreen();

  EXPECT_TRUE(area.isReadonly());
  EXPECT_TRUE(area.getChildren().empty());  // no units
  lv_sim_click(area.get());
  EXPECT_FALSE(keyboard.isShown());
  EXPECT_EQ(keyboard.getTarget(), nullptr);
  tick();
  // Putting text straight into the area goes round the click. The value must still stay at 9, so
  // the refusal does not rest on the input being unclickable.
  area.text("5");
  EXPECT_DOUBLE_EQ(gauge.value.get(), 9.0);
}

TEST_F(IOLvTest, AnEntryIsRefusedOnceTheIOIsNoLongerWritable) {
  Node top(named(nullptr, "top"));
  IO<double> gain(named(&top, "gain").set("value", "1"));
  top.init();
  LVO screen;
  open(screen);
  LVO& area = gain.renderInputLVO(screen);

  tick();
  // text() stands for a finished entry here: it reaches the value without a keyboard on the
  // screen.
  area.text("2");
  EXPECT_DOUBLE_EQ(gain.value.get(), 2.0);

  // An entry the IO cannot read leaves the value, and the text shows it.
  tick();
  area.text("abc");
  EXPECT_DOUBLE_EQ(gain.value.get(), 2.0);
  EXPECT_STREQ(area.getText(), "2");

  // The flag changes after the input was rendered, so writability has to be asked at each entry
  // and not once at rendering. Clearing it further down makes the same area accept entries again.
  gain.readonly.set(true);
  tick();
  area.text("3");
  EXPECT_DOUBLE_EQ(gain.value.get(), 2.0);
  EXPECT_STREQ(area.getText(), "2");  // the held value is shown again

  gain.readonly.set(false);
  tick();
  area.text("4");
  EXPECT_DOUBLE_EQ(gain.value.get(), 4.0);
}

TEST_F(IOLvTest, ARevokedPermitRefusesTheEntry) {
  // A plain Node is not enough here, since the IO's permission is looked up by name among those
  // the root carries.
  test::TestRoot root;
  InterlockIO lock(named(&root.permissions().develop.write_permit, "mode_lock"));
  IO<double> gain(named(&root, "gain").set("permissions", "develop").set("value", "1"));
  root.init();
  LVO screen;
  open(screen);
  LVO& area = gain.renderInputLVO(screen);
  ASSERT_TRUE(gain.isWritable());

  // A condition state of 1 withdraws the permit that "develop" gives, and 0 gives it back; the
  // IO's own readonly flag is not touched.
  lock.setConditionState(1);
  ASSERT_FALSE(gain.isWritable());
  tick();
  area.text("8");
  EXPECT_DOUBLE_EQ(gain.value.get(), 1.0);
  EXPECT_STREQ(area.getText(), "1");

  lock.setConditionState(0);
  tick();
  // The refused "8" was replaced by the held "1", so the same entry counts as a new one and now
  // goes through.
  area.text("8");
  EXPECT_DOUBLE_EQ(gain.value.get(), 8.0);
}

TEST_F(IOLvTest, TextIOsOpenTheLetterKeysAndBareIOsBindNothing) {
  Node top(named(nullptr, "top"));
  StringIO note(named(&top, "note").set("value", "hello"));
  IOBase bare(named(&top, "bare"));
  top.init();
  LVOKeyboard keyboard;
  LVO screen;
  open(screen);
  LVO& area = note.renderInputLVO(screen);
  // An IO without a value field still renders an input, but there is nothing to bind it to.
  LVO& empty = bare.renderInputLVO(screen);
  keyboard.renderKeyboardLVO(screen);
  screen.loadScreen();

  lv_sim_click(area.get());
  ASSERT_TRUE(keyboard.isShown());
  EXPECT_EQ(lv_keyboard_get_mode(keyboard.getKeyboard()), LV_KEYBOARD_MODE_TEXT_LOWER);
  // Without units the keyboard's units label must be empty.
  EXPECT_STREQ(lv_label_get_text(keyboard.getUnits()), "");
  keyboard.hide();

  EXPECT_STREQ(empty.getText(), "");
  empty.text("x");  // nothing to write to
  // With no field bound, an update has nothing to show and leaves the typed text alone.
  screen.update();
  EXPECT_STREQ(empty.getText(), "x");
}

TEST_F(IOLvTest, WithoutAKeyboardFocusOpensNothing) {
  // The next checks mean something only when no keyboard exists, so one left over from an earlier
  // test ends this one at once.
  ASSERT_EQ(LVOKeyboard::Instance, nullptr);
  Node top(named(nullptr, "top"));
  IO<double> gain(named(&top, "gain").set("value", "1"));
  top.init();
  LVO screen;
  open(screen);
  LVO& area = gain.renderInputLVO(screen);
  screen.loadScreen();
  lv_sim_click(area.get());  // must not crash
  EXPECT_TRUE(area.isFocused());
}

TEST_F(IOLvTest, RowsColumnsChartsAndStateBoxes) {
  Node top(named(nullptr, "top"));
  IO<double> level(named(&top, "level").set("label", "Level").set("value", "2"));
  StringIO state(named(&top, "state").set("value", "READY"));
  top.init();

  LVO screen;
  open(screen);
  // The answer is the input area, not the column around it; the column is found as the last child
  // of the screen.
  LVO& column_area = level.renderColumnLVO(screen);
  const LVO& column = screen.getChildren().back();
  ASSERT_EQ(column.getChildren().size(), 2u);
  EXPECT_STREQ(column.getChildren().front().getText(), "Level");
  EXPECT_EQ(&column.getChildren().back(), &column_area);
  EXPECT_EQ(lv_obj_get_style_width(column_area.get(), LV_PART_MAIN), LV_PCT(100));
  EXPECT_EQ(lv_obj_get_style_pad_row(column.get(), LV_PART_MAIN), 5);

  LVO& row_area = level.renderRowLVO(screen);
  const LVO& row = screen.getChildren().back();
  ASSERT_EQ(row.getChildren().size(), 2u);
  // In the row the label grows and so takes the width the input leaves over.
  EXPECT_EQ(lv_obj_get_style_flex_grow(row.getChildren().front().get(), LV_PART_MAIN), 1);
  EXPECT_EQ(&row.getChildren().back(), &row_area);

  // The label and the chart go directly onto the screen, and the chart, which is returned, comes
  // last. Its one child is the input, laid over the chart with a border and a small offset.
  LVO& chart = level.renderChartLVO(screen);
  EXPECT_EQ(&screen.getChildren().back(), &chart);
  EXPECT_EQ(lv_chart_get_point_count(chart.get()), 10);
  ASSERT_EQ(chart.getChildren().size(), 1u);
  const LVO& chart_area = chart.getChildren().front();
  EXPECT_EQ(lv_obj_get_style_border_width(chart_area.get(), LV_PART_MAIN), 1);
  EXPECT_EQ(lv_obj_get_style_x(chart_area.get(), LV_PART_MAIN), 5);
  EXPECT_STREQ(std::next(screen.getChildren().rbegin())->getText(), "Level");  // the label before the chart

  // The card: a container of the label and the chart, which it answers.
  LVO& card_chart = level.renderCardLVO(screen);
  const LVO& card = screen.getChildren().back();
  EXPECT_EQ(card_chart.getParent(), &card);
  ASSERT_EQ(card.getChildren().size(), 2u);
  EXPECT_STREQ(card.getChildren().front().getText(), "Level");
  EXPECT_EQ(&card.getChildren().back(), &card_chart);
  // lv_obj_check_type() matches the exact class, so this proves that the chart itself was returned
  // and not its container.
  EXPECT_TRUE(lv_obj_check_type(card_chart.get(), &lv_chart_class));
  EXPECT_EQ(lv_chart_get_point_count(card_chart.get()), 10);
  EXPECT_EQ(lv_obj_get_style_flex_flow(card.get(), LV_PART_MAIN), LV_FLEX_FLOW_COLUMN);
  EXPECT_EQ(lv_obj_get_style_width(card.get(), LV_PART_MAIN), LV_PCT(100));

  LVO& box = state.renderStateBoxLVO(screen);
  ASSERT_EQ(box.getChildren().size(), 1u);
  const LVO& text = box.getChildren().front();
  EXPECT_STREQ(text.getText(), "READY");
  tick();
  // The box is returned, but the text lives in its child label, which follows the field at the
  // next update just as an input does.
  state.value.set(std::string("FAULT"));
  screen.update();
  EXPECT_STREQ(text.getText(), "FAULT");
}

}  // namespace
