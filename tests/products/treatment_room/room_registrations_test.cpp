// The node types of the treatment room and the console as the configuration
// reaches them: each room class under its element name and its class-name
// key, the plan and its modules under neither, and the console's tables of
// state and error texts.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/type_key.h"
#include "formats/FormatXML.h"
#include "products/hl340/HL340.h"
#include "products/treatment_room/ApprovalModule.h"
#include "products/treatment_room/BoronFitSystem.h"
#include "products/treatment_room/ControlComponent.h"
#include "products/treatment_room/DICOMBaseModule.h"
#include "products/treatment_room/GantryControl.h"
#include "products/treatment_room/ImagingSystem.h"
#include "products/treatment_room/NozzleControl.h"
#include "products/treatment_room/PatientModule.h"
#include "products/treatment_room/PatientNotes.h"
#include "products/treatment_room/PatientPositioner.h"
#include "products/treatment_room/RTGeneralPlanModule.h"
#include "products/treatment_room/TreatmentPlan.h"
#include "products/treatment_room/TreatmentSystem.h"
#include "products/treatment_room/Visual3D.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"

namespace {

using test::named;

// The fixture owns one TestRoot. Nodes made by the tests name it as their parent, so it has to
// outlive them; locals of a test body are gone before the fixture's members are destroyed.
class RoomRegistrations : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
  }
  // A node the factory makes under the key, owned here.
  std::unique_ptr<Node> create(const std::string& key) {
    // The factory hands back a raw pointer, and the unique_ptr takes it over so a failed
    // expectation cannot leak the node. Each node gets the name "made", so a caller should drop
    // one before asking for the next.
    return std::unique_ptr<Node>(NodeFactory::create(key, named(&root, "made")));
  }
  // Checks one class under both of its keys. For Visual3D these are the text "visual_3d" and
  // whatever type_key<Visual3D>() returns. T cannot be deduced from the argument, so callers have
  // to spell it out.
  template <typename T>
  void expectBoth(const char* element) {
    SCOPED_TRACE(element);
    for (const std::string& key : {std::string(element), type_key<T>()}) {
      // The node lives for one pass of the loop, so the one made under the element name is
      // destroyed before the class-name key makes its own under the same parent and name.
      std::unique_ptr<Node> node = create(key);
      // dynamic_cast of a null pointer is null as well, so an unknown key and a node of another
      // class both fail here without a crash, and the key in the message tells which of the two
      // lookups it was.
      EXPECT_NE(dynamic_cast<T*>(node.get()), nullptr) << key;
    }
  }
  test::TestRoot root;
};

TEST_F(RoomRegistrations, EachRoomClassIsMadeUnderItsElementNameAndItsClassName) {
  expectBoth<TreatmentSystem>("treatment_system");
  expectBoth<ImagingSystem>("imaging_system");
  expectBoth<Visual3D>("visual_3d");
  expectBoth<PatientPositioner>("patient_positioner");
  expectBoth<NozzleControl>("nozzle_control");
  expectBoth<GantryControl>("gantry_control");
  expectBoth<BoronFitSystem>("boron_fit_system");
  // The control component and the console are only looked up, not created, so this part shows that
  // the keys are registered and says nothing about constructing the two classes.
  EXPECT_TRUE(NodeFactory::has("control_component"));
  EXPECT_TRUE(NodeFactory::has(type_key<ControlComponent>()));
  EXPECT_TRUE(NodeFactory::has("hl340"));
  EXPECT_TRUE(NodeFactory::has(type_key<HL340>()));
}

TEST_F(RoomRegistrations, ThePlanAndItsModulesAreOnlyConfiguredWhereTheyExist) {
  // The list mixes class-name keys with the element names a reader might expect, because a
  // registration under either kind would let a configuration add a second plan or module beside
  // the existing ones.
  for (const std::string& key :
       {type_key<TreatmentPlan>(), type_key<DICOMBaseModule>(), type_key<PatientModule>(), type_key<ApprovalModule>(),
        type_key<RTGeneralPlanModule>(), type_key<PatientNotes>(), std::string("treatment_plan"),
        std::string("patient_module"), std::string("approval_module")})
    EXPECT_FALSE(NodeFactory::has(key)) << key;

  // In a room read from a configuration, "plan" and "patient" configure the
  // existing members; an element named after a plan class adds nothing.
  TreatmentSystem room(named(&root, "room"));
  // The text holds both cases at once: "plan" and "patient" address members that the room already
  // has, while "patient_module" and "treatment_plan" are named after classes and carry names that
  // can be searched for afterwards.
  FormatXML format(
      "<treatment_system name=\"room\"><plan label=\"Today's Plan\"><patient label=\"Patient X\"/>"
      "<patient_module name=\"second\"/></plan><treatment_plan name=\"other\"/></treatment_system>");
  // The configuration is applied before init(), so the room starts with the labels already in
  // place.
  format.flushToVertex(&room);
  room.init();
  EXPECT_EQ(room.plan.getLabel(), "Today's Plan");
  EXPECT_EQ(room.plan.patient->getLabel(), "Patient X");
  // The lookups use the name attributes from the text. A null result means that the element
  // created no child, at the level of the room here and inside its plan on the next line.
  EXPECT_EQ(room.findChild("other"), nullptr);
  EXPECT_EQ(room.plan.findChild("second"), nullptr);
}

TEST_F(RoomRegistrations, ARoomConfigurationBuildsTheRoomAndItsDevices) {
  // The room has to be made by the configuration here, so a plain component stands in as the
  // parent and matches the outermost element of the text.
  Component holder(named(&root, "holder"));
  FormatXML format(
      "<component name=\"holder\"><treatment_system name=\"room\"><imaging_system name=\"imaging\"/>"
      "<patient_positioner name=\"pps\"/><nozzle_control name=\"nozzle\"/><gantry_control name=\"gantry\">"
      "<angle_target value=\"90\"/></gantry_control><boron_fit_system name=\"boron\"/><visual_3d name=\"view\"/>"
      "</treatment_system></component>");
  format.flushToVertex(&holder);
  auto* room = dynamic_cast<TreatmentSystem*>(holder.findChild("room"));
  // The checks below go through this pointer, so the test stops here if the room was not created
  // or has another class.
  ASSERT_NE(room, nullptr);
  EXPECT_NE(dynamic_cast<ImagingSystem*>(room->findChild("imaging")), nullptr);
  EXPECT_NE(dynamic_cast<PatientPositioner*>(room->findChild("pps")), nullptr);
  EXPECT_NE(dynamic_cast<NozzleControl*>(room->findChild("nozzle")), nullptr);
  EXPECT_NE(dynamic_cast<BoronFitSystem*>(room->findChild("boron")), nullptr);
  EXPECT_NE(dynamic_cast<Visual3D*>(room->findChild("view")), nullptr);
  auto* gantry = dynamic_cast<GantryControl*>(room->findChild("gantry"));
  ASSERT_NE(gantry, nullptr);
  holder.init();
  // The angle is written in the text as the attribute "90" on a member of the gantry, and arrives
  // as the number 90.0. It is checked after init(), so starting up must not reset it either.
  EXPECT_EQ(gantry->angle_target.value.get(), 90.0);
  holder.stop();
  // The room came from the configuration and is no member of this test, so it is released
  // explicitly, after stop(). The pointers room and gantry must not be used past this call.
  holder.deleteDynamicChildren();
}

// The tables are static members of HL340, so this test needs neither the fixture nor a console
// object.
TEST(ConsoleTables, TheErrorMapAndTheStateTexts) {
  EXPECT_EQ(HL340::errorTexts.at(601), "Checksum was not met");
  EXPECT_EQ(HL340::errorTexts.at(300), "MU threshold violation");
  EXPECT_EQ(HL340::errorTexts.count(313), 0u);
  // These 17 codes are the complete set. Equal sizes together with one hit per code leave no room
  // for an extra entry, so adding a code to the table means adding it here too.
  const std::vector<int> codes = {301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 500, 501, 502, 601, 312, 300};
  EXPECT_EQ(HL340::errorTexts.size(), codes.size());
  for (int code : codes) EXPECT_EQ(HL340::errorTexts.count(code), 1u) << code;
  EXPECT_EQ(HL340::errorTexts.at(312), "EMO Button failure");
  EXPECT_EQ(HL340::errorTexts.at(502), "Waiting on control system ready permit");

  // The texts are copied into a vector so that one comparison covers content, count and order.
  // Position matters: "OFF" is at index 0 and "ERROR" at index 9.
  const std::vector<std::string> states(HL340::stateTexts.begin(), HL340::stateTexts.end());
  EXPECT_EQ(states, (std::vector<std::string>{"OFF", "STANDBY", "PREPARED", "IRRADIATION_REQUESTED", "IRRADIATING",
                                              "READY", "PAUSE_REQUESTED", "COMPLETE", "GO_TO_PREP", "ERROR"}));
}

}  // namespace
