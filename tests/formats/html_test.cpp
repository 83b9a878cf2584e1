/*
 * Builds small HTML element trees and compares the exact string they serialize to, mostly through
 * one helper that writes into an empty string. Whole documents go through writeDocument instead.
 * Other cases compare element addresses, to pin down which tree a child, a head or a copy belongs
 * to. The add calls return references into the tree, so the tests keep the owning element in a
 * local while they look at its children.
 */
#include "formats/HTML.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// The quote is a string, not a character, and goes on both sides of every attribute value, so a
// caller can pass an entity such as &quot; as well as a plain apostrophe.
std::string written(const HTML& element, StringView quote = "'") {
  std::string out;
  element.write(out, quote);
  return out;
}

TEST(HTML, VoidAndEmptyElements) {
  HTML top;
  top.addBr();
  // An empty class argument still creates the attribute, hence class='' in the output, while a div
  // built without one has no attribute at all.
  top.addDiv("");
  HTML& input = top.addChild("input");
  // Content decides how an input closes: with a text or a child it gets an end tag, and only an
  // empty one takes the short form.
  input.setText("x");
  top.addChild("input").addChild("span");
  top.addChild("param");  // not a void element
  EXPECT_EQ(written(top), "<div><br /><div class=''></div><input>x</input><input><span></span></input><param></param></div>");
  EXPECT_EQ(written(HTML("br")), "<br />");
  EXPECT_EQ(written(HTML("div")), "<div></div>");
}

TEST(HTML, Documents) {
  HTML html("html");
  std::string out = "previous content";
  // The string is replaced, not appended to. The previous content disappears here, and the second
  // call below reuses the string that still holds the first document.
  html.writeDocument(out);
  EXPECT_EQ(out, "<!DOCTYPE html>\n<html></html>\r\n");

  html.setAttribute("lang", "en");
  // The head is created by this first head() call, before the body is added, which is why it comes
  // first in the output.
  html.head().addChild("meta").setAttribute("charset", "utf-8");
  html.addChild("body").setAttribute("class", "bp5-dark dark");
  html.writeDocument(out);
  EXPECT_EQ(out,
            "<!DOCTYPE html>\n<html lang='en'><head><meta charset='utf-8' /></head>"
            "<body class='bp5-dark dark'></body></html>\r\n");
}

TEST(HTML, Attributes) {
  HTML e("x");
  // Setting a name again replaces its value, so one attribute is written and not two.
  e.setAttribute("a", "1").setAttribute("a", "2");
  EXPECT_EQ(written(e), "<x a='2'></x>");

  HTML types("x");
  types.setAttribute("b", true).setAttribute("n", 42).setAttribute("f", 0.5).setAttribute("s", std::string("t"));
  EXPECT_EQ(*types.attribute("b"), "true");
  EXPECT_EQ(*types.attribute("n"), "42");
  EXPECT_EQ(*types.attribute("f"), "0.5");
  EXPECT_EQ(*types.attribute("s"), "t");
  // A missing attribute gives a null pointer, so the result may be dereferenced only when the
  // attribute is known to be set.
  EXPECT_EQ(types.attribute("missing"), nullptr);

  HTML fragment("x");
  fragment.setAttribute("class", "a");
  EXPECT_EQ(written(fragment, "&quot;"), "<x class=&quot;a&quot;></x>");
}

TEST(HTML, Classes) {
  HTML e;
  e.addClass("a");
  // addClass puts a space before each name, even the first. HTML splits class lists on whitespace,
  // so the leading space changes nothing in a browser.
  EXPECT_EQ(*e.attribute("class"), " a");
  e.addClass("b");
  EXPECT_EQ(*e.attribute("class"), " a b");

  HTML top;
  // The fixed class comes first and the caller's follows after a space, so an empty argument
  // leaves "row " with the space at its end.
  EXPECT_EQ(*top.addRow("").attribute("class"), "row ");
  EXPECT_EQ(*top.addColumn("gaps").attribute("class"), "column gaps");
  EXPECT_EQ(*top.addIcon("manual").attribute("class"), "pointer-none bp5-icon bp5-icon-manual");
  EXPECT_EQ(top.addHr().attribute("class"), nullptr);
}

// Values that users write reach pages: texts and attribute values are escaped,
// and only the raw call writes markup.
TEST(HTML, EscapesTextsAndAttributeValues) {
  HTML top;
  top.addLabel("", "<script>alert('x') & \"y\"</script>");
  // Written unescaped, the leading quote and bracket would end the attribute and the tag, and the
  // img would become a real element.
  top.addDiv("\"><img src=x onerror=alert(1)>");
  EXPECT_EQ(written(top),
            "<div><label class=''>&lt;script&gt;alert(&apos;x&apos;) &amp; &quot;y&quot;&lt;/script&gt;</label>"
            "<div class='&quot;&gt;&lt;img src=x onerror=alert(1)&gt;'></div></div>");

  HTML script("script");
  // Browsers do not decode entities inside a script element, so escaped apostrophes would break
  // this code. That is what the raw call is for.
  script.setRawText("document.documentElement.className += (window.self == window.top ? ' top ' : ' framed ');");
  EXPECT_EQ(written(script),
            "<script>document.documentElement.className += (window.self == window.top ? ' top ' : ' framed '"
            ");</script>");
  script.setText("a<b");  // back to escaped text
  EXPECT_EQ(written(script), "<script>a&lt;b</script>");
}

TEST(HTML, EventAttributes) {
  HTML input("input");
  // The event is named without its "on" prefix, which the call adds. The apostrophes are escaped
  // as in other values, and the browser decodes them before it runs the handler.
  input.setEventAttribute("change", "console.log(this.dataset['index'], this.value)");
  EXPECT_EQ(written(input), "<input onchange='console.log(this.dataset[&apos;index&apos;], this.value)' />");
}

// A template element stored in another element's attribute: the browser
// decodes the attribute once and gets the template back as written.
TEST(HTML, FragmentInAnAttribute) {
  HTML item("input");
  item.setEventAttribute("change", "f('%value%')");
  std::string fragment;
  item.write(fragment, "\"");
  EXPECT_EQ(fragment, "<input onchange=\"f(&apos;%value%&apos;)\" />");
  HTML holder("div");
  holder.setAttribute("data-attr", fragment);
  // The second pass escapes the ampersands of the first: &apos; becomes &amp;apos;, and one
  // decoding turns it back into &apos;.
  EXPECT_EQ(written(holder),
            "<div data-attr='&lt;input onchange=&quot;f(&amp;apos;%value%&amp;apos;)&quot; /&gt;'>"
            "</div>");
}

TEST(HTML, ElementOperations) {
  // Each build function makes its own tree and returns a string, so nothing refers to the tree
  // once the function has returned.
  struct Case {
    std::string (*build)();
    std::string expected;
  } cases[] = {
      {[] { HTML t; t.addSpan("s"); return written(t.child(0)); }, "<span class='s'></span>"},
      {[] { HTML t; t.addLegend("l", "L"); return written(t.child(0)); }, "<legend class='l'>L</legend>"},
      {[] { HTML t; t.addFieldset("f"); return written(t.child(0)); }, "<fieldset class='f'></fieldset>"},
      {[] { HTML t; t.addFieldset("f", "Legend"); return written(t.child(0)); },
       "<fieldset class='f'><legend class=''>Legend</legend></fieldset>"},
      {[] { HTML t; t.addSection("c", "Summary"); return written(t.child(0)); },
       "<details class='c'><summary class='row gaps align-center bp5-icon-chevron-right'>Summary</summary></details>"},
      {[] { HTML t; t.addSection("c", "Label", "cog"); return written(t.child(0)); },
       "<details class='c'><summary class='row gaps align-center bp5-icon-chevron-right'>"
       "<span class='pointer-none bp5-icon bp5-icon-cog'></span><label class='pointer-none'>Label</label>"
       "</summary></details>"},
      {[] { HTML t; HTML b("b"); b.setText("x"); t.addSection("", b); return written(t.child(0)); },
       "<details class=''><summary class='row gaps align-center bp5-icon-chevron-right'><b>x</b></summary></details>"},
      {[] { HTML t; t.addCallout("warn", "Text", "info-sign"); return written(t.child(0)); },
       "<div class='bp5-callout warn bp5-icon-info-sign'>Text</div>"},
      {[] { HTML t; t.addCallout("", "", ""); return written(t.child(0)); }, "<div class='bp5-callout '></div>"},
  };
  // Optional arguments change the structure: a fieldset without a legend argument gets no legend
  // child, and a callout with an empty icon name gets no icon class.
  for (const auto& c : cases) EXPECT_EQ(c.build(), c.expected);
}

TEST(HTML, NavigationAndHead) {
  HTML html("html");
  HTML& deep = html.addChild("body").addChild("main");
  EXPECT_EQ(&deep.top(), &html);
  EXPECT_EQ(&deep.parent().parent(), &html);
  // A top element is its own parent, so a walk upwards has to stop on that equality and not on
  // null.
  EXPECT_EQ(&html.parent(), &html);
  EXPECT_THROW(html.child(1), std::out_of_range);

  HTML& head = html.head();  // none yet: appended to the element asked
  EXPECT_EQ(&html.child(1), &head);
  EXPECT_EQ(&deep.head(), &head);  // found again from deep below
  EXPECT_EQ(html.childCount(), 2u);

  HTML bare("div");
  HTML& inner = bare.addChild("section");
  // This tree has no head and its top is a div, so the new head lands in the section that was
  // asked, not in the top.
  HTML& innerHead = inner.head();
  EXPECT_EQ(&inner.child(0), &innerHead);
}

TEST(HTML, CopiesAreDeepAndKeepTheirLinks) {
  HTML html("html");
  html.head().addChild("title").setText("t");
  html.addChild("body").addDiv("a");

  // Equal output would not reveal links that still point into the original, so the checks below
  // compare addresses within the copy.
  HTML copy(html);
  EXPECT_EQ(written(copy), written(html));
  HTML& copiedHead = copy.head();
  EXPECT_EQ(&copiedHead, &copy.child(0));  // the copy's own head, not the original's
  EXPECT_EQ(&copy.child(1).child(0).top(), &copy);
  copiedHead.addChild("meta");
  EXPECT_EQ(html.child(0).childCount(), 1u);

  HTML target("x");
  target.addChild("old");
  HTML& slot = target.addChild("slot");
  // Tag, attributes and children are taken over, but the parent stays: the body is written where
  // the slot was, and its div reports target as its top.
  slot = html.child(1);  // assigning keeps the slot in its tree
  EXPECT_EQ(written(target), "<x><old></old><body><div class='a'></div></body></x>");
  EXPECT_EQ(&slot.child(0).top(), &target);
}

}  // namespace
