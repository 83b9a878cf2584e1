/*
 * Checks the page built around nodes, from the skeleton made by initPage to the DOM that a browser
 * derives from it. The skeleton tests set up a root first, because title, scripts and data
 * protocol are taken from it, and then read the head by child index, so the order of its children
 * is fixed here too. Node lists are rendered into bare elements without a page. The last test
 * writes a document to disk, has Chromium parse it and searches the dumped DOM.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/Component.h"
#include "core/IO.h"
#include "core/StringIO.h"
#include "formats/HTML.h"
#include "std/command.h"
#include "std/filesystem.h"
#include "std/xtime.h"
#include "support/TestRoot.h"
#include "support/ClockedTest.h"

namespace {

class PageTest : public test::ClockedTest {};

using test::named;

// A missing class and an empty one both come back as an empty string, so this cannot tell them
// apart.
std::string cls(const HTML& element) {
  const std::string* value = element.attribute("class");
  return value ? *value : std::string();
}

// The node renders into the main element that initPage returns, while the document is written from
// the html element above it.
std::string document_of(const Node& node) {
  HTML html("html");
  node.renderHTML(html.initPage());
  std::string out;
  html.writeDocument(out);
  return out;
}

TEST_F(PageTest, SkeletonHeadAndBody) {
  test::TestRoot root(VTree().set("name", "root").set("label", "Beam Monitor"));
  root.init();

  HTML html("html");
  HTML& main = html.initPage();
  EXPECT_EQ(main.tag(), "main");
  EXPECT_EQ(*html.attribute("lang"), "en");
  ASSERT_EQ(html.childCount(), 2u);
  const HTML& head = html.child(0);
  const HTML& body = html.child(1);
  EXPECT_EQ(head.tag(), "head");
  EXPECT_EQ(body.tag(), "body");
  EXPECT_EQ(cls(body), "bp5-dark dark");
  EXPECT_EQ(&body.child(0), &main);

  // The count is asserted, not just expected, because child() throws on an index past the end.
  ASSERT_EQ(head.childCount(), 11u);
  EXPECT_EQ(head.child(0).text(), "QVA - Beam Monitor");
  EXPECT_EQ(*head.child(1).attribute("charset"), "utf-8");
  EXPECT_EQ(*head.child(2).attribute("content"), "width=device-width, initial-scale=1.0");
  EXPECT_EQ(*head.child(3).attribute("content"), "Corvane control systems");
  EXPECT_EQ(*head.child(4).attribute("content"), "dark");
  EXPECT_EQ(*head.child(5).attribute("href"), "/root/web/manifest.json");
  EXPECT_EQ(*head.child(6).attribute("rel"), "shortcut icon");
  EXPECT_EQ(head.child(7).text(), "document.documentElement.className += (window.self == window.top ? ' top ' : ' framed ');");
  EXPECT_EQ(head.child(8).text(), "window.dataProtocol = \"json\";");
  EXPECT_EQ(*head.child(9).attribute("src"), "/root/web/inline.js.gz");
  EXPECT_EQ(*head.child(10).attribute("src"), "/root/web/main.js.gz");
  EXPECT_EQ(*head.child(10).attribute("async"), "true");
  EXPECT_EQ(*head.child(10).attribute("defer"), "true");

  std::string out;
  html.writeDocument(out);
  EXPECT_NE(out.find("<meta charset='utf-8' />"), std::string::npos) << out;
  EXPECT_NE(out.find("rel='manifest'"), std::string::npos);
  // Metadata and links close in the void form.
  int voids = 0;
  for (const char* tag : {"<meta ", "<link "}) {
    // Brackets in attribute values are escaped, so the first one found ends the tag. The three
    // characters up to it must be a space, a slash and the bracket.
    for (std::size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
      const std::size_t end = out.find('>', at);
      EXPECT_EQ(out.substr(end - 2, 3), " />") << out.substr(at, end - at + 1);
      ++voids;
    }
  }
  // Four meta elements and two links. Without this count the loop would also pass if it found no
  // tags.
  EXPECT_EQ(voids, 6);
  // The scripts are written as they are, apostrophes included.
  EXPECT_NE(out.find("(window.self == window.top ? ' top ' : ' framed ');</script>"), std::string::npos);
  // A script needs its end tag even when empty, since HTML has no short form for it.
  EXPECT_NE(out.find("<script src='/root/web/inline.js.gz'></script>"), std::string::npos);
}

TEST_F(PageTest, SkeletonFollowsTheRootsSettings) {
  test::TestRoot root;
  root.init();
  // These values are set after init() and still show up, because initPage reads them when it is
  // called.
  root.admin.device_type.value.set("IC-256");
  root.main_js.value.set("/root/web/main.1f2e.js.gz");
  // The setting takes the name of an option, but the page gets that option's label: "mpack", not
  // "data_protocol_mpack".
  root.data_protocol.value.set("data_protocol_mpack");

  HTML html("html");
  html.initPage();
  const HTML& head = html.child(0);
  EXPECT_EQ(head.child(0).text(), "IC-256 - Root");
  EXPECT_EQ(head.child(8).text(), "window.dataProtocol = \"mpack\";");
  EXPECT_EQ(*head.child(10).attribute("src"), "/root/web/main.1f2e.js.gz");

  // A label written from outside cannot leave the script's string literal.
  root.data_protocol_mpack.label.set("x\";alert(1)</script>");
  HTML hostile("html");
  hostile.initPage();
  EXPECT_EQ(hostile.child(0).child(8).text(), "window.dataProtocol = \"x\\\";alert(1)\\u003c/script\\u003e\";");
}

TEST_F(PageTest, NodeListsRenderPreviewsAndFormGroups) {
  // The panel is declared before the nodes that name it as parent, so it is destroyed after them.
  Node panel(named(nullptr, "panel"));
  IO<double> a(named(&panel, "a"));
  IO<double> b(named(&panel, "b"));
  IO<bool> go(named(&panel, "go"));
  panel.init();

  HTML out("div");
  // Null entries are skipped: three entries give two children.
  HTML& row = out.addRow(HTML::NodeList{&a, nullptr, &b});
  EXPECT_EQ(cls(row), "row gaps align-center justify-between");
  ASSERT_EQ(row.childCount(), 2u);
  EXPECT_EQ(row.child(0).child(0).text(), "A");
  EXPECT_EQ(row.child(1).child(0).text(), "B");

  HTML& column = out.addColumn(HTML::NodeList{&b, nullptr});
  EXPECT_EQ(cls(column), "column gaps");
  EXPECT_EQ(column.childCount(), 1u);

  HTML groups("div");
  // A given label replaces the one in the preview, and nullopt keeps it.
  groups.addFormGroups(HTML::NodeLabels{{&a, std::string("Custom")}, {&go, std::nullopt}}, "bp5-inline");
  ASSERT_EQ(groups.childCount(), 2u);
  EXPECT_EQ(groups.child(0).child(0).text(), "Custom");
  EXPECT_EQ(cls(groups.child(0)), "bp5-form-group bp5-inline");
  EXPECT_EQ(groups.child(1).child(0).text(), "Go");  // the preview's own label

  // In this overload the first argument is the legend's text and not a class, so the class stays
  // empty. The two children are the legend and the group for a.
  HTML& fieldset = out.addFieldset("Limits", "width: 20rem;", HTML::NodeLabels{{&a, std::nullopt}});
  EXPECT_EQ(fieldset.tag(), "fieldset");
  EXPECT_EQ(cls(fieldset), "");
  EXPECT_EQ(*fieldset.attribute("style"), "width: 20rem;");
  EXPECT_EQ(fieldset.child(0).tag(), "legend");
  EXPECT_EQ(fieldset.child(0).text(), "Limits");
  EXPECT_EQ(fieldset.childCount(), 2u);

  HTML styled("div");
  styled.addPreviews(HTML::NodeClasses{{&a, "compact"}});
  EXPECT_EQ(cls(styled.child(0)), "bp5-form-group compact");

  std::vector<std::string> seen;
  HTML called("div");
  called.addPreviews(HTML::NodeCallbacks{{&a, [&](HTML& e) { seen.push_back(e.tag()); }}});
  EXPECT_EQ(seen, std::vector<std::string>{"div"});
  // An empty callback is not skipped the way a null node is; calling it throws, so each entry
  // needs a callable.
  EXPECT_THROW(called.addPreviews(HTML::NodeCallbacks{{&b, std::function<void(HTML&)>()}}), std::bad_function_call);
}

// The page as a browser sees it: parsed by headless Chromium, the DOM holds
// the breadcrumb and the three sections.
TEST_F(PageTest, ChromiumShowsBreadcrumbAndSections) {
  // A missing browser fails the test here instead of skipping it.
  ASSERT_EQ(std::system("command -v chromium > /dev/null 2>&1"), 0) << "chromium is not installed (scripts/install-deps.sh)";

  test::TestRoot root(VTree().set("name", "root").set("label", "Bench"));
  Component device(named(&root, "device").set("label", "Device"));
  IO<double> current(named(&device, "current").set("label", "Current").set("units", "mA"));
  root.init();
  current.value.set(1.5);

  // The process id keeps parallel runs apart, and the removal clears what an earlier process with
  // the same id may have left.
  const std::string dir = std::filesystem::temp_directory_path() / ("qva_page_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/profile");
  const std::string page = dir + "/current.html";
  ASSERT_TRUE(filesystem::write_file(page, document_of(current)));

  // Chromium gets a fresh profile in the test's own directory, and timeout ends it after 120
  // seconds if it hangs. Its error output is dropped so that the result holds just the DOM.
  const std::string dom = Command("timeout 120 chromium")
                              .arg("--headless --no-sandbox --disable-gpu --disable-quic --no-first-run")
                              .arg("--disable-background-networking --disable-component-update --disable-sync")
                              .arg("--user-data-dir=" + dir + "/profile")
                              .arg("--dump-dom")
                              .quotedArg("file://" + page)
                              .arg("2>/dev/null")
                              .output();
  // Removed before the DOM is checked, since a failing ASSERT returns at once and would leave the
  // directory behind.
  std::filesystem::remove_all(dir);
  ASSERT_NE(dom.find("<main"), std::string::npos) << dom.substr(0, 2000);

  // Root, device and IO, each linked with the breadcrumb's classes.
  std::size_t links = 0;
  for (std::size_t at = dom.find("bp5-button bp5-minimal bp5-intent-primary bp5-small"); at != std::string::npos;
       at = dom.find("bp5-button bp5-minimal bp5-intent-primary bp5-small", at + 1))
    ++links;
  EXPECT_EQ(links, 3u);
  EXPECT_NE(dom.find(">Bench</a>"), std::string::npos);
  EXPECT_NE(dom.find(">Device</a>"), std::string::npos);
  EXPECT_NE(dom.find(">Current</a>"), std::string::npos);
  EXPECT_NE(dom.find("<title>QVA - Bench</title>"), std::string::npos);
  // The dump is the browser's own serialization, which puts double quotes around attribute values,
  // although the page was written with apostrophes.
  EXPECT_NE(dom.find("label=\"User Docs\""), std::string::npos);
  EXPECT_NE(dom.find("label=\"Programmer Docs\""), std::string::npos);
  EXPECT_NE(dom.find(">Field Values</label>"), std::string::npos);
}

}  // namespace
