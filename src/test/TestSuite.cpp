/*
 * Gathers the tests in the node tree, runs the enabled ones on demand and writes a PDF report when
 * none is running any more. The collection is posted once the node is initialised and happens a
 * single time; until then the list is empty. Each collected test reports its completion to
 * onTestComplete, whether it was started by the button or by itself. The counter starting_ holds
 * the report back while runAll is still starting tests, and a mutex keeps reports from
 * overlapping.
 */
#include "test/TestSuite.h"

#include <ctime>
#include <functional>

#include "core/AdminManager.h"
#include "core/NodeFactory.h"
#include "core/member.h"
#include "core/net/NetworkManager.h"
#include "formats/HTML.h"
#include "formats/PDF.h"
#include "std/device.h"
#include "test/Test.h"

// Explicit instantiation: the code of the template's members for TestSuite is generated in this
// translation unit.
template class ReferenceWorkWindow<TestSuite>;

namespace {

NodeFactory::Registration<TestSuite> TestSuite_registration("test_suite");

VTree test_suite_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Unit Test Suite")
      .set("detail", "Run automated tests on demand.")
      .set("icon", "form")
      .merge(tree);
}

// Depth first from the node, children in declaration order.
void test_suite_walk(Vertex* vertex, std::vector<Test*>& out) {
  Node* node = vertex->asNode();
  if (!node) return;
  if (auto* test = dynamic_cast<Test*>(node)) {
    // A test directly under another test is left out, because its parent starts it and takes over
    // its result. The walk still goes on below it.
    if (!dynamic_cast<Test*>(node->getParent())) out.push_back(test);
  }
  std::vector<Vertex*> children;
  for (Vertex* child : node->children())
    if (child && child->asNode()) children.push_back(child);
  // The sort is by index, with equal indices left in their existing order. This order decides how
  // the tests are started, reported and drawn.
  std::stable_sort(children.begin(), children.end(),
                   [](const Vertex* a, const Vertex* b) { return a->getIndex() < b->getIndex(); });
  for (Vertex* child : children) test_suite_walk(child, out);
}

std::string test_suite_local_time() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // Gives month/day/year and a 24-hour time, 17 characters, which fits the buffer easily.
  std::strftime(text, sizeof text, "%D %T", &local);
  return text;
}

}  // namespace

TestSuite::TestSuite(const VTree& tree)
    : Component(test_suite_defaults(tree)),
      tester(member::tree(this, "tester", "Tester", "Name of the tester who is running the tests.")
                 .set("value", "Automated")
                 .set("icon", "person")),
      run_all_tests_button(
          member::tree(this, "run_all_tests_button", "Run All", "Automatically run all tests.").set("icon", "form")),
      window(VTree(this).set("name", "window"), *this) {
  run_all_tests_button.get(EVENT_IO_PRESSED).connect([this] { runAll(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { Node::post([this] { collect(); }); });
}

TestSuite::~TestSuite() {
  // The handlers capture "this", so they are disconnected before the suite goes away; a test that
  // ended later would otherwise call into a destroyed object.
  for (const Disconnector& disconnect : subscriptions_) disconnect();
}

std::vector<Test*> TestSuite::tests() const {
  if (!isCollected()) return {};
  return tests_;
}

void TestSuite::collect() {
  // A second call returns here, which keeps every test from being subscribed twice and so from
  // reporting each completion twice.
  if (isCollected()) return;
  std::vector<Test*> found;
  test_suite_walk(getRoot(), found);
  tests_ = std::move(found);
  for (Test* test : tests_)
    subscriptions_.push_back(
        test->get(static_cast<Events>(EVENT_SEQUENCE_COMPLETE)).connect([this] { onTestComplete(); }));
  // The flag is set last, with release order, so it does not announce a list that is still being
  // filled.
  collected_.store(true, std::memory_order_release);
}

void TestSuite::runAll() {
  bool started = false;
  // Suppose the first of three tests ends while the second is starting: onTestComplete sees a
  // count of 1 and returns. The call after the loop then checks again, with the count back at 0.
  starting_.fetch_add(1);
  for (Test* test : tests()) {
    if (!test->enabled.isTrue()) continue;
    test->start();
    started = true;
  }
  starting_.fetch_sub(1);
  // A test that ended while the later ones were starting left the report
  // to this call.
  if (started) onTestComplete();
}

void TestSuite::onTestComplete() {
  // With two tests running, the first to end finds the other one still busy and returns; the
  // second one's completion writes the report.
  if (starting_.load() > 0) return;
  for (Test* test : tests()) {
    // A started test shows "running" only once its first handler ran; its
    // run flag is up from the start.
    if (test->running()) return;
    if (!test->state.value.isUnset() && test->state.value.get() == "running") return;
  }
  writeReport();
}

bool TestSuite::writeReport() {
  // Tests that end together on different threads write one after another.
  std::lock_guard<std::mutex> lock(reportMutex_);
  Vertex* top = getRoot();
  // Either manager may be absent. The report is still written then, with empty fields, and the
  // device line shrinks to " - ".
  auto* admin = dynamic_cast<AdminManager*>(top ? top->findChild("admin") : nullptr);
  auto* net = dynamic_cast<NetworkManager*>(top ? top->findChild("net") : nullptr);
  auto text = [](const StringIO* io) { return io ? io->value.get() : std::string(); };

  PDF pdf("Test Report");
  pdf.addRule();
  const std::string device = admin ? text(&admin->device_type) + " - " + text(&admin->device_description) : " - ";
  const std::pair<const char*, std::string> lines[] = {
      {"Device", device},
      {"Serial", admin ? text(&admin->serial) : ""},
      {"MAC", net ? net->primaryMacAddress() : ""},
      {"Version", admin ? text(&admin->version) : ""},
      {"Date", test_suite_local_time()},
      {"Tester", tester.value.get()},
  };
  int count = 0;
  for (const auto& [label, value] : lines) {
    pdf.addText(label).setColumn(70).addText(value).newLine();
    // Leaves a blank line after the fourth entry, which sets the device details apart from the
    // date and the tester.
    if (++count == 4) pdf.newLine();
  }
  pdf.addRule();
  pdf.newLine().newLine();
  pdf.setFontSize(16).addCenteredText("Tests").newLine().setFontSize(12);
  auto header = [&pdf] {
    pdf.addText("Module").setColumn(150).addText("Test").alignRight().setColumn(0).addText("Result");
    pdf.setAlignment(PDF::left).newLine();
  };
  header();
  for (Test* test : tests()) {
    // A row takes a rule, a line and a detail line: a full page goes on on
    // the next one, with the header again.
    if (pdf.y() - 3 * (pdf.fontSize() + 1) < pdf.margin()) {
      pdf.newPage();
      header();
    }
    pdf.addRule();
    const auto* parent = dynamic_cast<const Node*>(test->getParent());
    pdf.addText(parent ? parent->getLabel() : std::string()).setColumn(150).addText(test->getLabel());
    const std::string state = test->state.value.isUnset() ? std::string() : test->state.value.get();
    pdf.alignRight().setColumn(0);
    // Only "pass" and "fail" have words of their own; an untested, running or unset state is
    // printed as N/A.
    if (state == "pass") pdf.setColor(0x459C49).addText("PASS");
    else pdf.setColor(0x000000).addText(state == "fail" ? "FAIL" : "N/A");
    pdf.setAlignment(PDF::left).setColor(0x000000).newLine();
    // The size goes back to 12 because the page check for the next row computes with the current
    // font size.
    pdf.setFontSize(10).addText(test->detail.get()).newLine().setFontSize(12);
  }
  return pdf.save(device::path(kReportPath));
}

HTML& TestSuite::renderContentHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  tester.renderPreviewHTML(row).addClass("bp5-inline");
  row.addDiv("grow-1");
  HTML& link = row.addChild("a");
  link.setAttribute("href", kReportPath);
  link.setAttribute("target", "customer_test_report");
  link.setText("Report");
  run_all_tests_button.renderInputHTML(row);
  // Before the collection tests() is empty, so the page shows just the top row.
  for (const Test* test : tests()) {
    if (!test->hidden.get()) test->renderDetailsHTML(element);
  }
  return element;
}
