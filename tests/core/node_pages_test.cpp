#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/IO.h"
#include "core/Node.h"
#include "core/StringIO.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "std/xtime.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/ClockedTest.h"

namespace {

class NodePagesTest : public test::ClockedTest {};

using test::all;
using test::named;

std::string cls(const HTML& element) {
  const std::string* value = element.attribute("class");
  return value ? *value : std::string();
}

std::string written(const HTML& element) {
  std::string out;
  element.write(out, "'");
  return out;
}

TEST_F(NodePagesTest, BreadcrumbLinksEveryNodeUpToTheTop) {
  Node top(named(nullptr, "top"));
  Node middle(named(&top, "middle"));
  Node leaf(named(&middle, "leaf").set("label", "Leaf"));
  top.init();

  HTML out("div");
  leaf.renderBreadcrumbHTML(out);
  ASSERT_EQ(out.childCount(), 1u);
  const HTML& row = out.child(0);
  EXPECT_EQ(cls(row), "row gaps justify-center align-center row-reverse wrap");
  ASSERT_EQ(row.childCount(), 6u);
  const std::vector<std::string> labels{"Leaf", "Middle", "Top"};
  const std::vector<std::string> hrefs{"/io/middle/leaf", "/io/middle", "/io/"};
  for (std::size_t i = 0; i < 3; ++i) {
    const HTML& link = row.child(2 * i).child(0);
    EXPECT_EQ(link.tag(), "a");
    EXPECT_EQ(cls(link), "bp5-button bp5-minimal bp5-intent-primary bp5-small");
    EXPECT_EQ(link.text(), labels[i]);
    EXPECT_EQ(*link.attribute("href"), hrefs[i]);
    EXPECT_EQ(*link.attribute("target"), "_blank");
    EXPECT_EQ(row.child(2 * i + 1).text(), "/");
  }

  HTML root_out("div");
  top.renderBreadcrumbHTML(root_out);
  EXPECT_EQ(root_out.child(0).childCount(), 2u);
}

TEST_F(NodePagesTest, ToolbarCarriesTheRootsAdditionsOnlyInTheLiveTree) {
  test::TestRoot root;
  Node device(named(&root, "device"));
  root.init();
  HTML live("div");
  device.renderToolbarHTML(live);
  ASSERT_EQ(live.childCount(), 3u);
  EXPECT_EQ(cls(live.child(1)), "grow-1");
  EXPECT_EQ(live.child(2).tag(), "x-root-additions");

  Node detached(named(nullptr, "detached"));
  HTML alone("div");
  detached.renderToolbarHTML(alone);
  EXPECT_EQ(alone.childCount(), 2u);
}

TEST_F(NodePagesTest, ContentGroupsConsecutiveButtonsAndHidesHiddenChildren) {
  Node panel(named(nullptr, "panel"));
  ButtonIO start(named(&panel, "start"));
  ButtonIO stop(named(&panel, "stop"));
  ButtonIO reset(named(&panel, "reset"));
  IO<double> rate(named(&panel, "rate"));
  StringIO note(named(&panel, "note"));
  ButtonIO clear(named(&panel, "clear"));
  IO<double> secret(named(&panel, "secret").set("hidden", "true"));
  Component pump(named(&panel, "pump"));
  Component hidden_pump(named(&panel, "hidden_pump").set("hidden", "true"));
  panel.init();

  HTML out("div");
  panel.renderContentHTML(out);
  EXPECT_TRUE(all(out, "p").empty());  // no detail, no paragraph
  ASSERT_EQ(out.childCount(), 5u);
  EXPECT_EQ(cls(out.child(0)), "row wrap gaps");
  EXPECT_EQ(out.child(0).childCount(), 3u);
  EXPECT_EQ(cls(out.child(1)), "bp5-form-group bp5-inline compact");
  EXPECT_EQ(cls(out.child(2)), "bp5-form-group bp5-inline");
  EXPECT_EQ(cls(out.child(3)), "row wrap gaps");
  EXPECT_EQ(out.child(3).childCount(), 1u);
  EXPECT_EQ(out.child(4).tag(), "details");  // the visible component only
  const std::string html = written(out);
  EXPECT_EQ(html.find("secret"), std::string::npos);
  EXPECT_EQ(html.find("hidden_pump"), std::string::npos);

  HTML footer_out("div");
  HTML& footer = panel.renderFooterHTML(footer_out);
  EXPECT_EQ(cls(footer), "card-footer row wrap justify-center gaps full-width");
  ASSERT_EQ(footer.childCount(), 1u);
  EXPECT_EQ(footer.child(0).text(), "Pump");

  markdown::Document user;
  panel.describe(user);
  EXPECT_EQ(user.str().find("secret"), std::string::npos);
  EXPECT_EQ(user.str().find("Hidden pump"), std::string::npos);
  EXPECT_NE(user.str().find("## Pump"), std::string::npos);
}

TEST_F(NodePagesTest, DetailGivesTheMutedParagraph) {
  Node node(named(nullptr, "node").set("detail", "Keeps <b>things</b>."));
  node.init();
  HTML out("div");
  node.renderContentHTML(out);
  ASSERT_EQ(out.childCount(), 1u);
  EXPECT_EQ(out.child(0).tag(), "p");
  EXPECT_EQ(cls(out.child(0)), "bp5-text-small bp5-text-muted");
  EXPECT_NE(written(out).find("Keeps &lt;b&gt;things&lt;/b&gt;."), std::string::npos);
}

TEST_F(NodePagesTest, FieldAttributesCoverSetFieldsOnlyAndAlwaysTheLabel) {
  Node node(named(nullptr, "pump_speed").set("icon", "cog").set("hidden", "false").set("dynamic", "false"));
  node.init();
  HTML element("div");
  node.renderFieldAttributes(element);
  EXPECT_EQ(*element.attribute("name"), "pump_speed");
  EXPECT_EQ(*element.attribute("icon"), "cog");
  EXPECT_EQ(*element.attribute("path"), "/");
  EXPECT_EQ(*element.attribute("label"), "Pump speed");
  for (const char* absent : {"detail", "color", "alias", "hidden", "dynamic", "type"})
    EXPECT_EQ(element.attribute(absent), nullptr) << absent;
}

TEST_F(NodePagesTest, FragmentsHaveTheirShapes) {
  Node node(named(nullptr, "node").set("icon", "cube"));
  node.init();

  HTML legend_out("div");
  HTML& legend = node.renderLegendHTML(legend_out);
  EXPECT_EQ(legend.tag(), "legend");
  EXPECT_EQ(*legend.child(0).attribute("style"), "margin-right: 0.2em;");
  EXPECT_EQ(legend.child(1).text(), "Node");

  HTML dialog_out("div");
  HTML& container = node.renderDialogHTML(dialog_out);
  EXPECT_EQ(cls(container), "bp5-dialog-container");
  const HTML& dialog = container.child(0);
  EXPECT_EQ(*dialog.attribute("style"), "width: unset; padding-bottom: 0;");
  ASSERT_EQ(dialog.childCount(), 3u);
  EXPECT_EQ(cls(dialog.child(0)), "bp5-dialog-header gaps padding-05");
  EXPECT_EQ(cls(dialog.child(1)), "bp5-dialog-body column scroll gaps margin-0 padding-1");
  EXPECT_EQ(cls(dialog.child(2)), "card-footer row wrap justify-center gaps full-width");

  HTML drawer_out("div");
  HTML& drawer = node.renderDrawerHTML(drawer_out);
  EXPECT_EQ(drawer.tag(), "x-drawer-button");
  EXPECT_EQ(*drawer.attribute("path"), "/");
  EXPECT_EQ(cls(drawer.child(0).child(0)), "column gaps grow-1");

  HTML panel_out("div");
  HTML& panel = node.renderPanelHTML(panel_out);
  EXPECT_EQ(*panel.attribute("label"), "Node");
  EXPECT_EQ(cls(panel.child(0)), "column scroll");
}

TEST_F(NodePagesTest, DocumentationOfANodeWithoutDetail) {
  Node top(named(nullptr, "top"));
  IO<int> count(named(&top, "count").set("detail", "Pulses counted.").set("readonly", "true"));
  top.init();

  markdown::Document user;
  top.describe(user);
  EXPECT_EQ(user.str().rfind("# Top\n\nNo extra description available.\n\nTop uses the `Node` class. ", 0), 0u)
      << user.str();
  EXPECT_NE(user.str().find("## Child IO\n\n- [Count]("), std::string::npos);
  EXPECT_NE(user.str().find(") `IO-int` Pulses counted.\n\n"), std::string::npos);

  markdown::Document programmer;
  top.describeValue(programmer);
  const std::string& text = programmer.str();
  EXPECT_EQ(text.rfind("# Top\n\n`/`\n\n`top` has the type `Node`. ", 0), 0u) << text;
  EXPECT_NE(text.find("## Field Values\n\n- `name` `\"top\"`\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("- `../count` [Count]("), std::string::npos);
  EXPECT_NE(text.find("`IO-int` `readonly` Pulses counted."), std::string::npos);
}

TEST_F(NodePagesTest, NestedHeadingsStopAtSixLevels) {
  std::vector<std::unique_ptr<Component>> chain;
  chain.push_back(std::make_unique<Component>(named(nullptr, "level1")));
  for (int i = 2; i <= 8; ++i) {
    const std::string name = "level" + std::to_string(i);
    chain.push_back(std::make_unique<Component>(VTree(chain.back().get()).set("name", name)));
  }
  chain.front()->init();
  markdown::Document doc;
  chain.front()->describe(doc);
  EXPECT_NE(doc.str().find("###### Level6\n"), std::string::npos);
  EXPECT_NE(doc.str().find("###### Level8\n"), std::string::npos);
  EXPECT_EQ(doc.str().find("#######"), std::string::npos);
  EXPECT_EQ(doc.level(), 1);
  while (chain.size() > 1) chain.pop_back();  // children first
}

TEST_F(NodePagesTest, FullPageHasToolbarTabsAndTheColumnOfContentAndFields) {
  Node top(named(nullptr, "top"));
  IO<double> current(named(&top, "current").set("units", "mA").set("label", "Beam <current>"));
  top.init();

  HTML main("main");
  current.renderHTML(main);
  EXPECT_EQ(cls(main), " background-n3");
  ASSERT_EQ(main.childCount(), 2u);
  EXPECT_EQ(cls(main.child(0)), "toolbar");
  std::vector<const HTML*> links = all(main.child(0), "a");
  ASSERT_EQ(links.size(), 2u);

  const HTML& outer = main.child(1);
  EXPECT_EQ(cls(outer), "column gaps grow-1 p-relative");
  const HTML& row = outer.child(0).child(0);
  EXPECT_EQ(cls(row), "row gaps align-stretch height-100");
  const HTML& tabs = row.child(0);
  EXPECT_EQ(tabs.tag(), "x-tabs");
  // A numeric IO's plot first, then the two documentation tabs.
  ASSERT_EQ(tabs.childCount(), 3u);
  EXPECT_EQ(*tabs.child(0).attribute("label"), "Time Series Plot");
  EXPECT_EQ(*tabs.child(1).attribute("label"), "User Docs");
  EXPECT_EQ(*tabs.child(1).attribute("path"), "/current/user_docs");
  EXPECT_EQ(*tabs.child(1).attribute("icon"), "manual");
  EXPECT_EQ(*tabs.child(2).attribute("label"), "Programmer Docs");
  EXPECT_EQ(*tabs.child(2).attribute("icon"), "console");
  EXPECT_EQ(tabs.child(2).child(0).tag(), "x-markdown");
  EXPECT_NE(tabs.child(2).child(0).text().find("Field Values"), std::string::npos);

  const HTML& side = row.child(1);
  EXPECT_EQ(*side.attribute("style"), "flex-basis: 32rem; flex-shrink: 0;");
  // The IO's value preview first, then the scrolling column with the fields.
  EXPECT_EQ(cls(side.child(0)), "bp5-form-group bp5-large");
  std::vector<const HTML*> sections = all(side, "details");
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_NE(written(*sections[0]).find("Field Values"), std::string::npos);

  // Labels reach the page escaped, also inside the documentation.
  const std::string page = written(main);
  EXPECT_EQ(page.find("<current>"), std::string::npos);
  EXPECT_NE(page.find("Beam &lt;current&gt;"), std::string::npos);
}

}  // namespace
