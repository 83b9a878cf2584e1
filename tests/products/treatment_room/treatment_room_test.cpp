// The treatment room and its 3-D view: the room's members and configured
// children, the room page (header, card with the plan's page and the view,
// never the room's own page parts), and the view's canvas with its data
// elements and camera selector, in the room and on its own.

#include "products/treatment_room/TreatmentSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "formats/FormatXML.h"
#include "formats/HTML.h"
#include "products/treatment_room/Visual3D.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::all;
using test::attr;
using test::named;
using test::written;

// The elements below an element (itself included) whose attribute has a value.
void collect_with(const HTML& element, const char* name, const std::string& value, std::vector<const HTML*>& out) {
  if (const std::string* found = element.attribute(name); found && *found == value) out.push_back(&element);
  for (std::size_t i = 0; i < element.childCount(); ++i) collect_with(element.child(i), name, value, out);
}
std::vector<const HTML*> with(const HTML& element, const char* name, const std::string& value) {
  std::vector<const HTML*> out;
  collect_with(element, name, value, out);
  return out;
}

// The data elements of a rendered view's canvas.
std::vector<const HTML*> data_elements(const HTML& page) {
  const std::vector<const HTML*> canvases = all(page, "canvas");
  EXPECT_EQ(canvases.size(), 1u);
  std::vector<const HTML*> out;
  if (canvases.empty()) return out;
  for (std::size_t i = 0; i < canvases[0]->childCount(); ++i) out.push_back(&canvases[0]->child(i));
  return out;
}

// A written page with every occurrence of one path prefix replaced.
std::string with_prefix(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

class TreatmentRoomTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
  }

  // A room from its configuration element: the element's attributes are the
  // room's attribute tree, its child elements configure the members or add
  // children, as the configuration reader does with a registered room.
  TreatmentSystem& makeRoom(VTree attributes, const std::string& children = "") {
    room = std::make_unique<TreatmentSystem>(attributes.merge(named(&root, "room")));
    if (!children.empty()) {
      FormatXML format("<treatment_system name=\"room\">" + children + "</treatment_system>");
      EXPECT_EQ(format.flushToVertex(room.get()), room.get());
    }
    room->init();
    return *room;
  }

  static HTML render(const Vertex& node) {
    HTML page("main");
    node.renderHTML(page);
    return page;
  }

  test::DeviceRoot device;
  test::TestRoot root;
  std::unique_ptr<TreatmentSystem> room;
};

TEST_F(TreatmentRoomTest, ARoomWithoutChildrenHoldsItsPlanAndViewAndShowsThemInOneCard) {
  TreatmentSystem& r = makeRoom(VTree());
  std::vector<std::string> children;
  for (const Node* child : r.childrenByIndex<Node>()) children.emplace_back(child->getName());
  EXPECT_EQ(children, (std::vector<std::string>{"state", "plan", "visual"}));
  EXPECT_EQ(r.plan.getLabel(), "Plan");
  EXPECT_EQ(r.visual.getLabel(), "Visual");
  EXPECT_EQ(r.findPath("plan/patient"), r.plan.patient.get());

  HTML page = render(r);
  EXPECT_EQ(attr(page, "class"), "column grow-1");
  EXPECT_EQ(attr(page, "style"), "height: 100vh;");
  ASSERT_EQ(page.childCount(), 2u);

  const HTML& header = page.child(0);
  EXPECT_EQ(attr(header, "class"), "row gaps full-width padded");
  EXPECT_EQ(attr(header, "style"), "pointer-events: none;");
  ASSERT_EQ(header.childCount(), 3u);
  EXPECT_EQ(header.child(0).tag(), "img");
  EXPECT_EQ(attr(header.child(0), "src"), "/root/web/logo.svg");
  EXPECT_EQ(attr(header.child(0), "style"),
            "filter: saturate(0) invert(1) brightness(1.8) drop-shadow(1px 2px 8px rgba(0, 0, 0, 0.4)) opacity(0.8);");
  EXPECT_EQ(attr(header.child(1), "class"), "grow-1");
  const HTML& title = header.child(2);
  EXPECT_EQ(title.tag(), "button");
  EXPECT_EQ(title.text(), "");
  EXPECT_EQ(attr(title, "style"), "color: rgba(255, 255, 255, 0.9); border: none; background: none;");
  ASSERT_EQ(title.childCount(), 2u);
  EXPECT_EQ(attr(title.child(0), "class"), "pointer-none bp5-icon bp5-icon-bookmark");
  EXPECT_EQ(attr(title.child(0), "style"), "margin-right: 5px;");
  EXPECT_EQ(title.child(1).tag(), "span");
  EXPECT_EQ(attr(title.child(1), "class"), "all-caps bold");
  EXPECT_EQ(title.child(1).text(), "Room 1");

  // The card: the plan's whole page, then the view.
  const HTML& card = page.child(1);
  EXPECT_EQ(attr(card, "class"), "card backdrop row grow-1 align-stretch");
  HTML plan_page("div");
  r.plan.Node::renderHTML(plan_page);
  HTML view("div");
  r.visual.renderHTML(view);
  ASSERT_EQ(card.childCount(), plan_page.childCount() + view.childCount());
  for (std::size_t i = 0; i < plan_page.childCount(); ++i) EXPECT_EQ(written(card.child(i)), written(plan_page.child(i)));
  for (std::size_t i = 0; i < view.childCount(); ++i)
    EXPECT_EQ(written(card.child(plan_page.childCount() + i)), written(view.child(i)));
  // The plan's content view is in it: its upload and control point section.
  EXPECT_EQ(with(card, "path", r.plan.plan_upload.getPath()).size(), 1u);
  EXPECT_NE(written(card).find("Control Point Data"), std::string::npos);
  EXPECT_EQ(all(card, "canvas").size(), 1u);
}

TEST_F(TreatmentRoomTest, ChildElementsConfigureTheMembersOrBecomeChildrenOfTheRoom) {
  TreatmentSystem& r = makeRoom(VTree().set("label", "Bunker"),
                                "<plan label=\"Evening Plan\"><selected_beam value=\"2\"/></plan>"
                                "<visual><gantry_angle value=\"30\"/></visual>"
                                "<component name=\"gantry\" label=\"Gantry\"/>");
  EXPECT_EQ(r.getLabel(), "Bunker");
  std::vector<std::string> children;
  for (const Node* child : r.childrenByIndex<Node>()) children.emplace_back(child->getName());
  EXPECT_EQ(children, (std::vector<std::string>{"state", "plan", "visual", "gantry"}));
  EXPECT_EQ(r.findChild("plan"), &r.plan);
  EXPECT_EQ(r.plan.getLabel(), "Evening Plan");
  EXPECT_EQ(r.plan.selected_beam.value.get(), 2);
  EXPECT_EQ(r.visual.gantry_angle.value.get(), 30.0);
  auto* gantry = dynamic_cast<Node*>(r.findChild("gantry"));
  ASSERT_NE(gantry, nullptr);
  EXPECT_TRUE(gantry->dynamic.get());
  EXPECT_FALSE(r.plan.dynamic.get());

  // The configured plan and view are the ones the page shows.
  const std::string page = written(render(r));
  EXPECT_NE(page.find("Evening Plan"), std::string::npos);
  EXPECT_NE(page.find("data-gantry_angle=\"30\""), std::string::npos);
}

TEST_F(TreatmentRoomTest, TheHeaderShowsRoom1WhateverTheRoomIsCalledAndNeverTheRoomsOwnPageParts) {
  struct Case {
    const char* name;
    const char* label;
  };
  for (const Case& c : {Case{"room", nullptr}, Case{"bunker_b", "Bunker B"}, Case{"treatment_3", "Gantry Room Three"}}) {
    SCOPED_TRACE(c.name);
    VTree attributes = named(&root, c.name);
    if (c.label) attributes.set("label", c.label);
    TreatmentSystem r(attributes);
    r.init();
    // A configured device of the room, with IOs the room's own page would list.
    Component device(named(&r, "pps").set("label", "Patient Positioner"));
    device.init();

    const HTML page = render(r);
    const std::vector<const HTML*> spans = with(page, "class", "all-caps bold");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0]->text(), "Room 1");
    const std::string text = written(page);
    // The room's label shows only where the plan's breadcrumb leads up to it.
    if (c.label) {
      EXPECT_EQ(written(page.child(0)).find(c.label), std::string::npos);
    }

    // One toolbar and one set of tabs, both the plan's; nothing names the
    // room's own path, its documentation or its device.
    const std::vector<const HTML*> toolbars = with(page, "class", "toolbar");
    ASSERT_EQ(toolbars.size(), 1u);
    const HTML& card = page.child(1);
    bool in_card = false;
    for (std::size_t i = 0; i < card.childCount(); ++i) in_card = in_card || &card.child(i) == toolbars[0];
    EXPECT_TRUE(in_card);
    const std::vector<const HTML*> tabs = all(page, "x-tabs");
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(with(*tabs[0], "path", r.plan.getPath() + "/user_docs").size(), 1u);
    EXPECT_TRUE(with(page, "path", r.getPath()).empty());
    EXPECT_TRUE(with(page, "path", r.getPath() + "/user_docs").empty());
    EXPECT_EQ(text.find("Patient Positioner"), std::string::npos);
    EXPECT_EQ(text.find(r.getPath() + "/pps"), std::string::npos);
    // The room's own page would show these.
    HTML ordinary("main");
    r.Node::renderHTML(ordinary);
    EXPECT_NE(written(ordinary).find("Patient Positioner"), std::string::npos);
  }
}

TEST_F(TreatmentRoomTest, AFreshViewRendersOneDataElementPerIOAndTheFloatingCameraSelector) {
  Visual3D view(named(&root, "visual").set("label", "Visual"));
  view.init();
  EXPECT_EQ(view.camera_view.value.get(), "gantry_view");
  EXPECT_EQ(view.camera_view.getLabel(), "");
  ASSERT_EQ(view.camera_view.options().size(), 2u);
  EXPECT_EQ(view.camera_view.options()[0], &view.gantry_view);
  EXPECT_EQ(view.camera_view.options()[1], &view.nozzle_view);
  EXPECT_EQ(view.gantry_view.getLabel(), "Patient");
  EXPECT_EQ(view.nozzle_view.getLabel(), "Beam");
  EXPECT_EQ(view.gantry_angle.units.get(), "°");
  for (const IOBase* io : {static_cast<const IOBase*>(&view.gantry_angle), static_cast<const IOBase*>(&view.table_position),
                           static_cast<const IOBase*>(&view.table_rotation), static_cast<const IOBase*>(&view.beam_position)}) {
    EXPECT_TRUE(io->readonly.get()) << io->getName();
    EXPECT_FALSE(io->isWritable()) << io->getName();
  }
  for (const AnalogVectorIO* pose : {&view.table_position, &view.table_rotation, &view.beam_position})
    EXPECT_EQ(pose->value.get(), (std::vector<double>{0, 0, 0})) << pose->getName();
  // Pressing an option selects its camera.
  view.nozzle_view.value.set(true);
  EXPECT_EQ(view.camera_view.value.get(), "nozzle_view");
  view.camera_view.value.set("gantry_view");

  const HTML page = render(view);
  ASSERT_EQ(page.childCount(), 2u);
  const HTML& script = page.child(0);
  EXPECT_EQ(script.tag(), "script");
  EXPECT_EQ(attr(script, "src"), "/root/web/3d.js.gz");
  EXPECT_EQ(attr(script, "async"), "true");
  const HTML& frame = page.child(1);
  EXPECT_EQ(attr(frame, "class"), "column grow-1");
  EXPECT_EQ(attr(frame, "style"), "position: relative;");
  ASSERT_EQ(frame.childCount(), 2u);
  const HTML& canvas = frame.child(0);
  EXPECT_EQ(canvas.tag(), "canvas");
  EXPECT_EQ(attr(canvas, "class"), "grow-1");
  EXPECT_EQ(attr(canvas, "style"), "width: 100%;");

  std::set<std::string> names;
  for (const HTML* element : data_elements(page)) {
    const std::string data_attr = attr(*element, "data-attr");
    ASSERT_EQ(data_attr.rfind("data-", 0), 0u) << data_attr;
    const std::string name = data_attr.substr(5);
    names.insert(name);
    const auto* io = dynamic_cast<const IOBase*>(view.findChild(name));
    ASSERT_NE(io, nullptr) << name;
    EXPECT_EQ(element->tag(), "div");
    EXPECT_EQ(element->attributes().size(), 3u) << name;
    EXPECT_EQ(attr(*element, "data-path"), io->valueField()->getPath());
    EXPECT_EQ(attr(*element, data_attr.c_str()), io->valueField()->toText()) << name;
  }
  // The options are the select's children: no data element of their own.
  EXPECT_EQ(names, (std::set<std::string>{"state", "camera_view", "gantry_angle", "table_position", "table_rotation",
                                          "beam_position"}));
  const std::vector<const HTML*> angle = with(page, "data-attr", "data-gantry_angle");
  ASSERT_EQ(angle.size(), 1u);
  EXPECT_EQ(attr(*angle[0], "data-gantry_angle"), "0");
  EXPECT_EQ(attr(*angle[0], "data-path"), "/visual/gantry_angle/value");
  EXPECT_EQ(attr(*with(page, "data-attr", "data-camera_view")[0], "data-camera_view"), "gantry_view");
  EXPECT_EQ(attr(*with(page, "data-attr", "data-table_position")[0], "data-table_position"), "0,0,0");

  // The selector floats over the canvas with both cameras.
  const HTML& selector = frame.child(1);
  EXPECT_EQ(attr(selector, "style"), "position: absolute; top: 1.5rem; right: 1.5rem;");
  const std::string classes = attr(selector, "class");
  EXPECT_NE((" " + classes + " ").find(" row "), std::string::npos) << classes;
  const std::vector<const HTML*> selects = all(selector, "x-select");
  ASSERT_EQ(selects.size(), 1u);
  ASSERT_EQ(selects[0]->childCount(), 2u);
  EXPECT_EQ(attr(selects[0]->child(0), "label"), "Patient");
  EXPECT_EQ(attr(selects[0]->child(1), "label"), "Beam");

  // A value that changes shows in the next page.
  view.camera_view.value.set("nozzle_view");
  EXPECT_EQ(attr(*with(render(view), "data-attr", "data-camera_view")[0], "data-camera_view"), "nozzle_view");
}

TEST_F(TreatmentRoomTest, AViewOnItsOwnRendersWhatTheRoomsViewRenders) {
  TreatmentSystem& r = makeRoom(VTree());
  Visual3D alone(named(&root, "visual").set("label", "Visual"));
  alone.init();
  EXPECT_EQ(with_prefix(written(render(alone)), "\"/visual/", "\"/room/visual/"), written(render(r.visual)));
  // A configured IO of the view gets its data element too.
  AnalogIO dose(named(&alone, "dose").set("value", "1.5"));
  dose.init();
  const HTML page = render(alone);
  const std::vector<const HTML*> extra = with(page, "data-attr", "data-dose");
  ASSERT_EQ(extra.size(), 1u);
  EXPECT_EQ(attr(*extra[0], "data-dose"), "1.5");
}

}  // namespace
