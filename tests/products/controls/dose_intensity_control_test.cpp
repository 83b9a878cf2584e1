// The dose controller's intensity control: its texts, its children in order
// with their settings, its pages, and how its settings are set (the
// configuration, the store "config", the live-data protocol under the
// "protected" policy) while its status IOs refuse writes.

#include "products/controls/DoseIntensityControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/subs/JSONSubscriptionSession.h"
#include "formats/HTML.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::attr;

// Prints a value of whatever type through its field, so one table of strings can hold the expected
// bools and numbers alike. An IO without a value field gives an empty string.
std::string value_text(const IOBase& io) {
  std::string out;
  if (const FieldBase* field = io.valueField()) field->appendText(out);
  return out;
}

class DoseIntensityControlTest : public test::ClockedTest {
 protected:
  // The name set here gives the control the path "/intensity_control", on which liveSet and the
  // keys in config.json both rely. A test that needs stored settings has to write that file before
  // it calls this.
  void make(VTree tree = VTree()) {
    tree.setParent(&root);
    tree.set("name", "intensity_control");
    control = std::make_unique<DoseIntensityControl>(tree);
    root.init();
  }
  // A live-data "set" of one value (JSON text), as the browser sends it.
  void liveSet(const std::string& io, const std::string& value) {
    // Each call uses a new session whose writer discards the replies, so a refused set can be
    // noticed only by reading the IO's value afterwards.
    JSONSubscriptionSession session;
    session.writer_lambda = [](StringView, bool) {};
    // The value is pasted in unquoted, so the caller chooses its JSON type. For example,
    // liveSet("high_cmd", "0.7") sends
    // {"event":"set","data":{"/intensity_control/high_cmd/value":0.7}}, a number and not a string.
    session.parseIncomingMessage(R"({"event":"set","data":{"/intensity_control/)" + io + R"(/value":)" + value +
                                 "}}");
  }

  // Members are destroyed in reverse order: the control goes before the root it hangs under, and
  // the root before the device. Keep this order when adding members.
  test::DeviceRoot device;
  test::TestRoot root;
  std::unique_ptr<DoseIntensityControl> control;
};

// One expected row per child. The value is compared as printed text, so "0.1" checks the default
// and its formatting together.
struct Child {
  const char* name;
  const char* label;  // as shown: the derived label where none is set
  const char* units;
  const char* value;
  // True expects the store name "config", false an empty store name.
  bool stored;
  // Also decides the expected policy: a writable row must be "protected", a read-only row must
  // have none.
  bool readonly;
  bool hidden;
};

TEST_F(DoseIntensityControlTest, ChildrenInOrderWithTheirSettings) {
  make();
  DoseIntensityControl& c = *control;
  EXPECT_EQ(c.getLabel(), "Dose Intensity Control");
  EXPECT_EQ(c.detail.get(), "Real-time dose intensity modulation control system.");
  EXPECT_EQ(c.icon.get(), "offline");

  // Rows are matched to the children by position, so a child added or moved in the control needs
  // the same change here. high_charge_est is the one row that is both stored and read-only, while
  // low_cmd and high_cmd are writable but not stored.
  const std::vector<Child> expected = {
      {"enabled", "Enabled", "", "false", true, false, true},
      {"charge_transition_est", "Charge Transition Estimation", "pC", "1", true, false, false},
      {"dt_transition", "Delta Transition", "\u00b5s", "50", true, false, true},
      {"warmup_cmd", "Warmup Command", "V", "0.1", true, false, true},
      {"warmup_time", "Warmup Time", "\u00b5s", "20", true, false, true},
      {"low_cmd", "Low Command", "V", "0.2", false, false, true},
      {"high_cmd", "High Command", "V", "0.5", false, false, false},
      {"high_charge_est", "High charge est", "pC", "9.68", true, true, true},
      {"low_charge_est", "Low charge est", "pC", "4.84", true, false, false},
      {"charge_target_min", "Charge Target Min", "nC", "100", true, false, true},
      {"lambda", "Lambda", "", "0.5", true, false, true},
      {"delay_after_dosing", "Delay After Dosing", "ms", "0", true, false, false},
      {"charge_controllable", "Charge Controllable", "pC", "0", false, true, true},
      {"target_dose_controllable", "Target Dose Controllable", "nC", "0", false, true, true},
      {"high_charge_target_est", "High charge target est", "nC", "0", false, true, true},
      {"low_charge_target_est", "Dose Shutoff Est", "nC", "0", false, true, false},
      {"is_beam_present", "Beam Present", "", "false", false, true, false},
      {"is_charge_controllable", "Is Charge Controllable", "", "false", false, true, true},
      {"shutoff_dose_integral", "Shutoff dose integral", "nC", "0", false, true, false},
      {"shutoff_time_active", "Shutoff time active", "samples", "0", false, true, false},
      {"shutoff_beam_current", "Shutoff beam current", "nA", "0", false, true, false},
      {"flag_warmup_cmd", "FLAG_WARMUP_CMD", "", "false", false, true, true},
      {"flag_high_cmd", "FLAG_HIGH_CMD", "", "false", false, true, false},
      {"flag_low_cmd", "FLAG_LOW_CMD", "", "false", false, true, true},
      {"flag_shutoff_cmd", "FLAG_SHUTOFF_CMD", "", "false", false, true, false},
      {"flag_shutoff_nb_cmd", "FLAG_SHUTOFF_NO_BEAM_CMD", "", "false", false, true, false},
  };
  std::vector<const IOBase*> children;
  static_cast<const DoseIntensityControl&>(c).forEachChild([&](const Vertex* child) {
    // Children that are not IOs are passed over, so the positions in the table count IOs alone.
    if (const auto* io = dynamic_cast<const IOBase*>(child)) children.push_back(io);
  });
  // Ends the test on a mismatch, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(children.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Child& e = expected[i];
    const IOBase& io = *children[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(io.getName(), std::string(e.name));
    EXPECT_EQ(io.getLabel(), e.label);
    EXPECT_EQ(io.units.get(), e.units);
    EXPECT_EQ(value_text(io), e.value);
    EXPECT_EQ(io.store.get(), e.stored ? "config" : "");
    EXPECT_EQ(io.readonly.get(), e.readonly);
    EXPECT_EQ(io.hidden.get(), e.hidden);
    // Every writable setting is protected; the status IOs have no policy.
    EXPECT_EQ(io.permissions.get(), e.readonly ? "" : "protected");
  }
  EXPECT_EQ(c.charge_target_min.detail.get(),
            "Minimum target dose required to ever use the high current command setting. ");
  EXPECT_EQ(c.high_charge_target_est.detail.get(), "Target dose est to switch to lower beam");
  EXPECT_EQ(c.delay_after_dosing.detail.get(),
            "Time to wait in microseconds to collect dose before proceeding to next spot.");
}

TEST_F(DoseIntensityControlTest, SummaryAndContent) {
  make();
  const std::string path = control->getPath();
  HTML parent;
  HTML& summary = control->renderSummaryHTML(parent);
  HTML node_summary_parent;
  // The qualified call bypasses the control's own override and gives the plain node summary as a
  // baseline. It renders into a separate parent so that the two results do not mix.
  const HTML& node_summary = control->Node::renderSummaryHTML(node_summary_parent, control->getLabel());
  // The node's own summary first, then the spacer and the switch.
  ASSERT_EQ(summary.childCount(), node_summary.childCount() + 2);
  for (std::size_t i = 0; i < node_summary.childCount(); ++i)
    EXPECT_EQ(test::written(summary.child(i)), test::written(node_summary.child(i)));
  // With n children in the baseline, the shared ones sit at 0 to n-1, the spacer at n and the
  // switch at n+1.
  EXPECT_EQ(attr(summary.child(node_summary.childCount()), "class"), "grow-1");
  std::vector<std::string> paths;
  test::collect_paths(summary.child(node_summary.childCount() + 1), paths);
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), path + "/enabled");

  HTML content;
  control->renderContentHTML(content);
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < content.childCount(); ++i) {
    const HTML& preview = content.child(i);
    EXPECT_NE(attr(preview, "class").find("bp5-inline"), std::string::npos) << i;
    std::vector<std::string> preview_paths;
    test::collect_paths(preview, preview_paths);
    ASSERT_FALSE(preview_paths.empty()) << i;
    // Removes the control's path and the slash after it: "/intensity_control/high_cmd" becomes
    // "high_cmd".
    shown.push_back(preview_paths.front().substr(path.size() + 1));
  }
  // These are exactly the twelve children whose hidden flag is false in the table of the first
  // test, in the same order. Changing a hidden flag there changes this list too.
  EXPECT_EQ(shown, (std::vector<std::string>{"charge_transition_est", "high_cmd", "low_charge_est",
                                             "delay_after_dosing", "low_charge_target_est", "is_beam_present",
                                             "shutoff_dose_integral", "shutoff_time_active", "shutoff_beam_current",
                                             "flag_high_cmd", "flag_shutoff_cmd", "flag_shutoff_nb_cmd"}));
}

TEST_F(DoseIntensityControlTest, ConfigurationSettingOnlyEnabledKeepsTheOtherDefaults) {
  // Configuration keys are relative to the control and end in "/value". The values are given as
  // text and converted to the type of each setting.
  make(VTree().set("enabled/value", "true").set("lambda/value", "0.75"));
  EXPECT_TRUE(control->enabled.value.get());
  EXPECT_EQ(control->lambda.value.get(), 0.75);  // hidden, still set by the configuration
  EXPECT_EQ(control->warmup_cmd.value.get(), 0.1);
  EXPECT_EQ(control->high_charge_est.value.get(), 9.68);
  EXPECT_EQ(control->getLabel(), "Dose Intensity Control");
  EXPECT_EQ(control->enabled.permissions.get(), "protected");
}

TEST_F(DoseIntensityControlTest, StoredSettingsOverrideTheDefaultsAtStart) {
  // Unlike the live messages, the stored keys are the full IO paths without "/value", and the
  // values are typed JSON.
  device.write("/root/config/config.json",
               "{\n \"/intensity_control/warmup_cmd\": 2.5,\n \"/intensity_control/enabled\": true,\n"
               " \"/intensity_control/high_charge_est\": 12.5\n}");
  make();
  EXPECT_EQ(control->warmup_cmd.value.get(), 2.5);
  EXPECT_TRUE(control->enabled.value.get());
  EXPECT_EQ(control->high_charge_est.value.get(), 12.5);  // read-only, restored all the same
  // lambda is not in the stored file, so it keeps its default.
  EXPECT_EQ(control->lambda.value.get(), 0.5);
}

TEST_F(DoseIntensityControlTest, LiveSetsFollowTheProtectedPolicyAndStatusRefusesThem) {
  make();
  // The protected policy lets sets through in this mode, so the refusals further down come from
  // the read-only flag and not from the mode.
  root.admin.mode.value.set("develop");
  liveSet("warmup_cmd", "2.5");  // hidden
  liveSet("enabled", "true");
  liveSet("high_cmd", "0.7");
  EXPECT_EQ(control->warmup_cmd.value.get(), 2.5);
  EXPECT_TRUE(control->enabled.value.get());
  EXPECT_EQ(control->high_cmd.value.get(), 0.7);

  liveSet("is_beam_present", "true");
  liveSet("shutoff_time_active", "7");
  // The same IO accepted 12.5 from the store in the previous test; being read-only blocks the live
  // set but not the restore. Each refused value differs from the default, so a set that got
  // through would show.
  liveSet("high_charge_est", "3");
  EXPECT_FALSE(control->is_beam_present.value.get());
  EXPECT_EQ(control->shutoff_time_active.value.get(), 0.0);
  EXPECT_EQ(control->high_charge_est.value.get(), 9.68);

  // Medical mode closes the protected policy.
  root.admin.mode.value.set("medical");
  // 1.5 differs from the 2.5 set earlier, so finding 2.5 again proves that this set was refused.
  liveSet("warmup_cmd", "1.5");
  EXPECT_EQ(control->warmup_cmd.value.get(), 2.5);
}

}  // namespace
