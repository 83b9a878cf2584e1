/*
 * Tests the interlock manager on small device trees whose files land in a temporary device root
 * owned by the fixture. The tests press the manager's buttons by setting their values, then read
 * back the CSV report, the state of the permits or the rendered pages. What the manager reaches is
 * decided by its parent: the interlocks below that parent are listed and cleared, and a parent
 * that is a plain node yields nothing. Each tree must be started with init() before its buttons
 * are pressed.
 */
#include "core/InterlockManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/InterlockIO.h"
#include "core/PermitIO.h"
#include "core/RangeInterlockIO.h"
#include "formats/HTML.h"
#include "std/filesystem.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::named;

class InterlockManagerTest : public test::ClockedTest {
 protected:
  // The paths given to read() and path() are those the device sees, such as /root/reports; this
  // object maps them to the real place.
  test::DeviceRoot device;
};

// The nine columns in order, with the line feed. A report without interlocks consists of exactly
// this text.
const char* const kReportHeader =
    "\"Path\",\"Parent\",\"Permit\",\"Label\",\"Requirement\",\"Enabled\",\"Latching\",\"Detail\",\"Condition\"\n";

// The lines of a text without their line feeds.
std::vector<std::string> report_lines(const std::string& text) {
  // Cuts at each line feed and moves start just past it. For "a\nb\n" start goes 0, 2, 4 and ends
  // at the text's size; a last line without a line feed leaves start short of it and fails the
  // expectation. An empty text gives no lines.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the last line ends with a line feed";
  return lines;
}

TEST_F(InterlockManagerTest, GenerateWritesTheWholeReportEachTime) {
  test::TestRoot root;
  InterlockManager manager(named(&root, "interlocks"));
  Component beam(named(&root, "beam"));
  PermitIO permit(named(&beam, "hv_permit").set("label", "HV Permit"));
  AnalogIO current(named(&beam, "current").set("label", "Beam Current").set("units", "nA"));
  RangeInterlockIO range(named(&permit, "current_range")
                             .set("label", "Current \"Range\"")
                             .set("detail", "Keeps the beam\nbelow its limit.")
                             .set("upper_limit/value", "5")
                             .set("requirement/value", "QVA-12"),
                         current, {std::ref<Vertex>(current)});
  InterlockIO door(named(&beam, "door").set("latching/value", "true"));
  root.init();
  // Starting the tree does not create the folder; writing the first report does.
  EXPECT_FALSE(filesystem::exists(device.path("/root/reports")));

  manager.generate_report_button.value.set(true);  // presses and releases: written twice
  const std::string first = device.read("/root/reports/interlock_report.csv");
  manager.generate_report_button.value.set(true);
  // An equal text shows that the file is replaced and not appended to.
  EXPECT_EQ(device.read("/root/reports/interlock_report.csv"), first);

  ASSERT_EQ(first.rfind(kReportHeader, 0), 0u) << first;
  // Splitting by line works although the range's detail holds a line feed, because the report
  // writes it as a backslash and an n.
  const std::vector<std::string> lines = report_lines(first);
  std::vector<std::string> beam_rows;
  for (const std::string& line : lines)
    if (line.rfind("\"/beam/", 0) == 0) beam_rows.push_back(line);
  ASSERT_EQ(beam_rows.size(), 2u) << first;
  // The Permit column holds the label of the permit above the interlock, and the condition text
  // uses the label of the observed IO, not its path.
  EXPECT_EQ(beam_rows[0],
            R"("/beam/hv_permit/current_range","/beam/hv_permit","HV Permit","Current \"Range\"","QVA-12","true",)"
            R"("false","Keeps the beam\nbelow its limit.","Beam Current > 5")");
  // With no permit above it the door gets "None", and its label is made from its name.
  EXPECT_EQ(beam_rows[1], R"("/beam/door","/beam","None","Door","","true","true","","")");
  // The administration's mode interlocks are listed too, depth first: before the beam's.
  int mode_rows = 0;
  for (const std::string& line : lines)
    if (line.find("/system_mode_interlock\"") != std::string::npos) ++mode_rows;
  EXPECT_EQ(mode_rows, 2);
  EXPECT_LT(first.find("system_mode_interlock"), first.find("/beam/"));
}

TEST_F(InterlockManagerTest, ClearFaultsReleasesLatchesAnywhereBelowTheParent) {
  test::TestRoot root;
  InterlockManager manager(named(&root, "interlocks"));
  Component beam(named(&root, "beam"));
  Component gun(named(&beam, "gun"));
  PermitIO permit(named(&gun, "permit"));
  InterlockIO lock(named(&permit, "lock").set("latching/value", "true"));
  root.init();
  // The condition comes and goes, so that the latch alone keeps the permit revoked. The lock sits
  // two components and a permit below the manager's parent.
  lock.setConditionState(1);
  lock.setConditionState(0);
  EXPECT_TRUE(permit.isRevoked());
  manager.clear_faults_button.value.set(true);
  EXPECT_TRUE(permit.isGranted());
  EXPECT_EQ(lock.value.get(), 0);

  // Under a parent that is no component nothing happens.
  Node plain(named(&root, "plain"));
  Component inner(named(&plain, "inner"));
  PermitIO inner_permit(named(&inner, "permit"));
  InterlockIO inner_lock(named(&inner_permit, "lock").set("latching/value", "true"));
  InterlockManager stray(named(&plain, "interlocks"));
  // This branch was added after root.init(), so it needs a start of its own.
  plain.init();
  inner_lock.setConditionState(1);
  inner_lock.setConditionState(0);
  stray.clear_faults_button.value.set(true);
  EXPECT_TRUE(inner_permit.isRevoked());
  // The report is still written, with its header alone, and goes to the same path as that of a
  // manager under a component.
  stray.writeReport();
  EXPECT_EQ(device.read("/root/reports/interlock_report.csv"), kReportHeader);
}

TEST_F(InterlockManagerTest, DefaultsAndPages) {
  test::TestRoot root;
  InterlockManager manager(named(&root, "interlocks"));
  Component beam(named(&root, "beam"));
  PermitIO permit(named(&beam, "permit"));
  InterlockIO lock(named(&permit, "lock"));
  root.init();
  EXPECT_EQ(manager.getLabel(), "Interlocks");
  EXPECT_EQ(manager.icon.get(), "lock");
  EXPECT_EQ(manager.state.icon.get(), "lock");
  EXPECT_EQ(manager.detail.get(), "View and configure interlocks and permits.");
  EXPECT_EQ(manager.clear_faults_button.icon.get(), "clean");
  EXPECT_EQ(manager.generate_report_button.label.get(), "Generate");

  HTML inline_out("div");
  manager.renderInlineHTML(inline_out);
  ASSERT_EQ(inline_out.childCount(), 1u);
  const HTML& link = inline_out.child(0);
  // The inline form is an icon without words: the link has no text, and its one child is a state
  // tag in its iconic form.
  EXPECT_EQ(link.text(), "");
  EXPECT_NE(test::attr(link, "class").find("bp5-icon-lock"), std::string::npos);
  ASSERT_EQ(link.childCount(), 1u);
  EXPECT_EQ(link.child(0).tag(), "x-state-tag");
  EXPECT_EQ(test::attr(link.child(0), "iconic"), "true");

  HTML content("div");
  manager.renderContentHTML(content);
  EXPECT_NE(test::written(content).find("/beam/permit/lock"), std::string::npos);

  HTML value("div");
  manager.renderValueHTML(value);
  EXPECT_NE(test::written(value).find("/interlocks/clear_faults_button"), std::string::npos);

  HTML dialog("div");
  manager.renderDialogHTML(dialog);
  std::vector<const HTML*> divs;
  test::collect(dialog, "div", divs);
  bool body = false;
  for (const HTML* div : divs)
    if (test::attr(*div, "style") == "width: 32rem;") body = true;
  EXPECT_TRUE(body);
}

}  // namespace
