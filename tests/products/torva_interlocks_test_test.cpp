// The simulator's interlock-test settings: the announcements of every
// setting through the test and the holder, a test hidden by the
// configuration, isEnabled, and the pages.
#include "products/TORVAInterlocksTest.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/HTML.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

// A field counts as set only once stamped by the running clock.
struct TorvaInterlocksTestTest : test::ClockedTest {
  // Each test calls this first, since holder is null until then. The settings handed in reach the
  // constructor in one tree with the name, parent and label. The recorders are in place before
  // init(), so whatever a test announces from the start onwards lands in fired.
  void make(VTree configuration = VTree()) {
    // The configuration first: a merge takes the parent of what it merges.
    VTree tree = std::move(configuration);
    tree.merge(test::named(&root, "interlock_test").set("label", "Interlock Test"));
    holder = std::make_unique<TORVAInterlocksTest>(tree);
    // Ahead of the holder's forwarders, which subscribe at its start.
    for (TORVAInterlocksTest::TestInterlock* test : tests())
      test->get(EVENT_VALUE_CHANGED).connect([this, test] { fired.push_back(test->name.get()); });
    // The holder's own recorder is connected only after this call, so what the holder announces
    // while starting is not recorded.
    holder->init();
    holder->get(EVENT_VALUE_CHANGED).connect([this] { fired.push_back("holder"); });
  }
  // The pointers lead into *holder and last only as long as it does. The recorders in make() and
  // the loops over defaults and summaries all go through this list, so a test left out of it is
  // neither recorded nor checked there.
  std::vector<TORVAInterlocksTest::TestInterlock*> tests() {
    return {&holder->gaussian_interlock, &holder->dose_strip_interlock, &holder->dose_hcc_interlock};
  }
  std::string page(const Node& node) {
    HTML html("div");
    node.renderContentHTML(html);
    return test::written(html);
  }
  // The caller supplies the text of the summary line. Passing the node's own label lets a test
  // compare where the label and the switch stand in it.
  std::string summary(const Node& node) {
    HTML html("details");
    node.renderSummaryHTML(html, node.getLabel());
    return test::written(html);
  }

  test::TestRoot root;
  // Declared after root, so it is destroyed first, while the parent it was attached to still
  // exists.
  std::unique_ptr<TORVAInterlocksTest> holder;
  std::vector<std::string> fired;
};

TEST_F(TorvaInterlocksTestTest, TheChildrenTheirDefaultsAndTexts) {
  make();
  EXPECT_EQ(holder->gaussian_interlock.getLabel(), "Gaussian Interlock");
  EXPECT_EQ(holder->dose_strip_interlock.getLabel(), "Dose Strip Interlock");
  EXPECT_EQ(holder->dose_hcc_interlock.getLabel(), "Dose HCC Interlock");
  for (TORVAInterlocksTest::TestInterlock* test : tests()) {
    EXPECT_EQ(test->enabled.getLabel(), "Enabled");
    EXPECT_FALSE(test->enabled.value.get());
    // The switch is hidden from the page body, which is why the page test looks for it in the
    // summary line instead.
    EXPECT_TRUE(test->enabled.hidden.get());
  }
  const TORVAInterlocksTest::GaussianInterlock& g = holder->gaussian_interlock;
  EXPECT_EQ(g.control_point_index.value.get(), 0u);
  EXPECT_EQ(g.delta_position.detail.get(), "Output position will be added with the delta position");
  EXPECT_EQ(g.delta_sigma.detail.get(), "Output sigma will be added with the delta sigma");
  for (const TORVAInterlocksTest::DoseInterlock* d : {&holder->dose_strip_interlock, &holder->dose_hcc_interlock}) {
    EXPECT_EQ(d->control_point_index.detail.get(), "Control Point Index");
    EXPECT_DOUBLE_EQ(d->gain.value.get(), 1.0);
    EXPECT_EQ(d->gain.detail.get(), "Toltal dose will scale up with this gain");
    EXPECT_DOUBLE_EQ(d->offset.value.get(), 0.0);
    EXPECT_EQ(d->offset.detail.get(), "Toltal dose will added with this offset");
    EXPECT_EQ(d->offset.units.get(), "V");
    EXPECT_TRUE(d->offset.hidden.get());
  }
}

TEST_F(TorvaInterlocksTestTest, EverySettingOfAVisibleTestFiresTheTestThenTheHolder) {
  make();
  auto& g = holder->gaussian_interlock;
  auto& strip = holder->dose_strip_interlock;
  auto& hcc = holder->dose_hcc_interlock;
  // Every setter must move its field to a value it does not hold yet, because an equal value
  // announces nothing. The gain, for instance, goes from its default 1.0 to 1.5.
  struct Case {
    const char* test;
    std::function<void()> set;
  } cases[] = {
      {"gaussian_interlock", [&] { g.enabled.value.set(true); }},
      {"gaussian_interlock", [&] { g.control_point_index.value.set(3u); }},
      {"gaussian_interlock", [&] { g.delta_position.value.set(5.0); }},
      {"gaussian_interlock", [&] { g.delta_sigma.value.set(-0.5); }},
      {"dose_strip_interlock", [&] { strip.enabled.value.set(true); }},
      {"dose_strip_interlock", [&] { strip.gain.value.set(1.5); }},
      {"dose_strip_interlock", [&] { strip.offset.value.set(2.0); }},
      {"dose_hcc_interlock", [&] { hcc.control_point_index.value.set(7u); }},
      {"dose_hcc_interlock", [&] { hcc.offset.value.set(-5.0); }},
  };
  for (const Case& c : cases) {
    // Emptied before every case, so the comparison sees this one setter: exactly two entries, the
    // test's name and then "holder".
    fired.clear();
    c.set();
    EXPECT_EQ(fired, (std::vector<std::string>{c.test, "holder"})) << c.test;
  }
  // The value each already holds: nothing.
  fired.clear();
  // These repeats depend on what the cases above left behind: 5.0, 1.5 and 7. Changing a value
  // there means changing it here.
  g.delta_position.value.set(5.0);
  strip.gain.value.set(1.5);
  hcc.control_point_index.value.set(7u);
  EXPECT_TRUE(fired.empty());
}

TEST_F(TorvaInterlocksTestTest, AHiddenTestFiresItselfOnlyIsNotShownAndStillCounts) {
  make(VTree().set("dose_strip_interlock/hidden", "true"));
  EXPECT_FALSE(holder->isEnabled());
  holder->dose_strip_interlock.enabled.value.set(true);
  // Nothing cleared fired after make(), so equality also shows that the start announced nothing.
  // The missing "holder" entry shows that a hidden test's change is not passed on.
  EXPECT_EQ(fired, (std::vector<std::string>{"dose_strip_interlock"}));
  // Hiding affects the announcement and the page, not the answer: isEnabled() still counts the
  // hidden test.
  EXPECT_TRUE(holder->isEnabled());
  const std::string content = page(*holder);
  EXPECT_EQ(content.find("Dose Strip Interlock"), std::string::npos);
  EXPECT_NE(content.find("Gaussian Interlock"), std::string::npos);
  EXPECT_NE(content.find("Dose HCC Interlock"), std::string::npos);
}

TEST_F(TorvaInterlocksTestTest, IsEnabledWithAnyTest) {
  make();
  EXPECT_FALSE(holder->isEnabled());
  holder->dose_hcc_interlock.enabled.value.set(true);
  EXPECT_TRUE(holder->isEnabled());
  holder->dose_hcc_interlock.enabled.value.set(false);
  EXPECT_FALSE(holder->isEnabled());
}

TEST_F(TorvaInterlocksTestTest, PagesShowTheSettingsAndEverySummaryItsSwitch) {
  make();
  const std::string dose = page(holder->dose_hcc_interlock);
  EXPECT_NE(dose.find("control_point_index"), std::string::npos) << dose;
  EXPECT_NE(dose.find("gain"), std::string::npos);
  // The offset is hidden by default, as the switch is, so neither name may occur anywhere in the
  // written page.
  EXPECT_EQ(dose.find("offset"), std::string::npos);
  EXPECT_EQ(dose.find("enabled"), std::string::npos);
  const std::string gaussian = page(holder->gaussian_interlock);
  for (const char* name : {"control_point_index", "delta_position", "delta_sigma"})
    EXPECT_NE(gaussian.find(name), std::string::npos) << name;
  for (TORVAInterlocksTest::TestInterlock* test : tests()) {
    const std::string line = summary(*test);
    EXPECT_NE(line.find("grow-1"), std::string::npos) << line;
    EXPECT_NE(line.find("enabled"), std::string::npos) << test->name.get();
    // A label that is absent gives npos, the largest possible position, so this fails for a
    // missing label as well as for one that follows the switch.
    EXPECT_LT(line.find(test->getLabel()), line.find("enabled"));
  }
}

}  // namespace
