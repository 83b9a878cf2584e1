/*
 * Plans are written to a device path, loaded as DICOM files, parsed into a generic plan and then
 * handed to the module, whose eight text values are compared with the plan's content. Each test
 * starts from a module that has read nothing, and reuses the same file and plan objects when it
 * reads more than once. The clock is moved by hand between steps, so a timestamp tells which read
 * wrote a value. The last test sends messages through a subscription session to show that only a
 * writable value can be changed from there.
 */
#include "products/treatment_room/RTGeneralPlanModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IOBase.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/File.h"
#include "dicom/RTPlanGeneric.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/DicomPlans.h"
#include "support/TestRoot.h"

namespace {

namespace plans = test::dicom_plans;

// The module as the treatment plan makes it, and plans read as it reads them.
class RTGeneralPlanModuleTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
  }

  // The pointers refer to members of the fixture's module and stay valid for the whole test. The
  // order is fixed, so an index into one call's result means the same value in the next.
  std::vector<StringIO*> values() {
    return {&module.rt_plan_label,    &module.rt_plan_name,       &module.rt_plan_date, &module.rt_plan_time,
            &module.rt_plan_modality, &module.treatment_protocol, &module.plan_intent,  &module.rt_plan_geometry};
  }

  // Loads and reads a written plan file into `plan`.
  void read(const std::string& device_path) {
    // The flag is set only in the innermost callback, so it stays false if either loading or
    // parsing fails. It is checked right after load(), which means both callbacks have to run
    // before that call returns.
    bool was_read = false;
    file.load(device_path, [&] { plan.read(*file.getDataset(), [&] { was_read = true; }); });
    ASSERT_TRUE(was_read) << device_path;
  }

  // Declaration order matters: the module names the root as its parent, so it is constructed after
  // the root and destroyed before it.
  test::DeviceRoot device;
  test::TestRoot root;
  RTGeneralPlanModule module{test::named(&root, "rt_general_plan").set("label", "RT General Plan")};
  dicom::File file;
  dicom::RTPlanGeneric plan;
};

TEST_F(RTGeneralPlanModuleTest, EightReadOnlyValuesEmptyAndUnsetUntilAPlanIsRead) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"rt_plan_label", "Plan Label"},      {"rt_plan_name", "Plan Name"},
      {"rt_plan_date", "Plan Date"},        {"rt_plan_time", "Plan Time"},
      {"rt_plan_modality", "Modality"},     {"treatment_protocol", "Treatment Protocol"},
      {"plan_intent", "Patient Intent"},    {"rt_plan_geometry", "Plan Geometry"}};
  std::vector<std::pair<std::string, std::string>> children;
  // Names and labels are gathered in child order, so the comparison also fixes the order in which
  // the values appear under the module.
  for (StringIO* io : module.childrenByIndex<StringIO>()) children.emplace_back(io->getName(), io->getLabel());
  EXPECT_EQ(children, expected);
  EXPECT_EQ(module.getLabel(), "RT General Plan");
  for (StringIO* io : values()) {
    // An unset value also reads as an empty text, so only isUnset() tells "no plan read yet" from
    // "the plan had nothing here".
    EXPECT_TRUE(io->isUnset()) << io->getName();
    EXPECT_EQ(io->value.get(), "") << io->getName();
    EXPECT_TRUE(io->readonly.get()) << io->getName();
    EXPECT_FALSE(io->isWritable()) << io->getName();
  }
}

TEST_F(RTGeneralPlanModuleTest, ReadingAPlanFillsEveryValue) {
  read(plans::write(*plans::rt_plan(), "/root/dicom/RP.dcm"));
  module.readPlan(plan);
  EXPECT_EQ(module.rt_plan_label.value.get(), "PLAN-A");
  EXPECT_EQ(module.rt_plan_name.value.get(), "Prostate");
  EXPECT_EQ(module.rt_plan_date.value.get(), "20261201");
  EXPECT_EQ(module.rt_plan_time.value.get(), "101500");
  EXPECT_EQ(module.rt_plan_modality.value.get(), "RTPLAN");
  EXPECT_EQ(module.treatment_protocol.value.get(), "PROTO-1");
  EXPECT_EQ(module.plan_intent.value.get(), "CURATIVE");
  EXPECT_EQ(module.rt_plan_geometry.value.get(), "PATIENT");

  // A plan without Plan Intent empties it.
  auto without_intent = plans::rt_plan();
  // The element is removed and not just blanked, and the file goes back to the same path. The
  // module still holds "CURATIVE" from the first read, so an old value that was left alone would
  // show up below.
  without_intent->getDataset()->findAndDeleteElement(DCM_PlanIntent);
  read(plans::write(*without_intent, "/root/dicom/RP.dcm"));
  module.readPlan(plan);
  EXPECT_EQ(module.rt_plan_label.value.get(), "PLAN-A");
  // Reading counts as writing even without an element: the value is empty but no longer unset.
  EXPECT_FALSE(module.plan_intent.isUnset());
  EXPECT_EQ(module.plan_intent.value.get(), "");

  // An ion plan's values come from the ion plan.
  read(plans::write(*plans::rt_ion_plan(), "/root/dicom/RP.dcm"));
  module.readPlan(plan);
  EXPECT_EQ(module.rt_plan_label.value.get(), "ION-A");
  EXPECT_EQ(module.plan_intent.value.get(), "RESEARCH");
  // The previous read left "Prostate" here, so the empty text shows that the ion plan's read
  // replaced it.
  EXPECT_EQ(module.rt_plan_name.value.get(), "");
}

TEST_F(RTGeneralPlanModuleTest, EveryReadNotifiesAndStampsEachValueAlsoWhenUnchanged) {
  read(plans::write(*plans::rt_plan(), "/root/dicom/RP.dcm"));
  // One counter per value, sized before the handlers are connected, because they hold a reference
  // to the vector and write by index.
  std::vector<int> notified(values().size(), 0);
  for (std::size_t i = 0; i < values().size(); ++i)
    values()[i]->value.get(EVENT_VALUE_CHANGED).connect([&notified, i] { ++notified[i]; });

  module.readPlan(plan);
  // Without moving the clock both reads would carry the same stamp, and the check below could not
  // tell them apart.
  tick();
  const std::uint64_t second_read = xtime::cached_ns.load();
  module.readPlan(plan);
  // Eight values times two reads: each counter must be exactly 2, although the second read writes
  // the same texts as the first.
  EXPECT_EQ(notified, std::vector<int>(values().size(), 2));
  for (StringIO* io : values()) EXPECT_EQ(io->value.timestamp(), second_read) << io->getName();
}

TEST_F(RTGeneralPlanModuleTest, ALiveDataSetChangesNoValue) {
  read(plans::write(*plans::rt_plan(), "/root/dicom/RP.dcm"));
  module.readPlan(plan);
  tick();
  JSONSubscriptionSession session;
  // The session's output is discarded, since only the effect on the values is of interest.
  session.writer_lambda = [](StringView, bool) {};
  for (StringIO* io : values()) {
    const std::string before = io->value.get();
    const std::uint64_t stamp = io->value.timestamp();
    // The message addresses a value by its path, for instance /rt_general_plan/plan_intent/value.
    session.parseIncomingMessage(R"({"event":"set","data":{"/rt_general_plan/)" + std::string(io->getName()) +
                                 R"(/value":"changed"}})");
    EXPECT_EQ(io->value.get(), before) << io->getName();
    // The text alone would not reveal a write of the same content, so the stamp is compared too.
    // The clock was moved after the read, so any later write would carry a newer one.
    EXPECT_EQ(io->value.timestamp(), stamp) << io->getName();
  }
  // The same message reaches a value that is writable.
  module.rt_plan_label.readonly.set(false);
  // This is the counter-check: the path and the message format work, so the refusals above come
  // from the readonly flag and not from a message that reached nothing.
  session.parseIncomingMessage(R"({"event":"set","data":{"/rt_general_plan/rt_plan_label/value":"changed"}})");
  EXPECT_EQ(module.rt_plan_label.value.get(), "changed");
}

}  // namespace
