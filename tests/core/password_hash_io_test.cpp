// Password and hash IOs: the masked input, a secret that no writer puts out
// while it can still be set and checked, the stored form it is checked
// against, and digests written as ordinary sets.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "core/HashIO.h"
#include "core/NodeFactory.h"
#include "core/PasswordIO.h"
#include "core/subs/FieldSubscription.h"
#include "formats/FormatXML.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/ChildProcess.h"
#include "support/HtmlElements.h"

namespace {

using test::attr;

const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class DigestTest : public test::ClockedTest {};
using HashIOTest = DigestTest;
using PasswordIOTest = DigestTest;

TEST_F(HashIOTest, DigestOfTextAnnouncesOnlyChanges) {
  std::unique_ptr<Node> node(NodeFactory::create("hash_io", VTree().set("name", "h")));
  auto* io = dynamic_cast<HashIO*>(node.get());
  ASSERT_NE(io, nullptr);
  node->init();
  int announced = 0;
  auto keep = io->get(EVENT_VALUE_CHANGED).connect([&] { ++announced; });
  io->setDigestOf("");
  EXPECT_EQ(io->value.get(), kEmptyDigest);
  EXPECT_EQ(announced, 1);
  io->setDigestOf("abc");
  EXPECT_EQ(io->value.get(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  io->setDigestOf("abc");
  EXPECT_EQ(announced, 2);
  EXPECT_EQ(io->icon.get(), "array-string");
  EXPECT_NE(dynamic_cast<HashIO*>(NodeFactory::create("HashIO", VTree().set("name", "x"))), nullptr);
}

TEST_F(HashIOTest, DigestOfFileOrEmptyWhenUnreadable) {
  HashIO io(VTree().set("name", "file_hash"));
  io.init();
  std::string path = ::testing::TempDir() + "hash_io_file.txt";
  { std::ofstream(path) << "abc"; }
  io.setDigestOfFile(path);
  EXPECT_EQ(io.value.get(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::remove(path.c_str());
  io.setDigestOfFile(path);
  EXPECT_EQ(io.value.get(), "");
  EXPECT_FALSE(io.isUnset());
}

TEST_F(PasswordIOTest, InputIsMaskedWithPlaceholderOnlyWhenItHasText) {
  struct Case {
    const char* placeholder;
    const char* expected;
  } cases[] = {{nullptr, "<absent>"}, {"", "<absent>"}, {"Enter password", "Enter password"}};
  for (const Case& c : cases) {
    VTree tree = VTree().set("name", "pw").set("value", "s3cret");
    if (c.placeholder) tree.set("placeholder", c.placeholder);
    std::unique_ptr<Node> node(NodeFactory::create("password_io", tree));
    auto* io = dynamic_cast<PasswordIO*>(node.get());
    ASSERT_NE(io, nullptr);
    node->init();
    HTML root("div");
    HTML& input = io->renderInputHTML(root);
    EXPECT_EQ(input.tag(), "x-input");
    EXPECT_EQ(attr(input, "type"), "password");
    EXPECT_EQ(attr(input, "placeholder"), c.expected) << (c.placeholder ? c.placeholder : "unset");
    EXPECT_EQ(attr(input, "value"), "");
  }
}

// Every writer through which a value leaves the process: none may carry the
// text, while the value is still taken, announced and checkable.
TEST_F(PasswordIOTest, SecretNeverWrittenOutButStillSetAndChecked) {
  const std::string secret = "s3cret-Pa55";
  std::unique_ptr<Node> node(NodeFactory::create("password_io", VTree().set("name", "pw").set("value", secret)));
  auto* io = dynamic_cast<PasswordIO*>(node.get());
  ASSERT_NE(io, nullptr);
  node->init();
  ASSERT_FALSE(io->isUnset());
  EXPECT_TRUE(io->matches(password::stored_form(secret, 1000)));
  EXPECT_FALSE(io->matches(password::stored_form("s3cret-Pa56", 1000)));

  // Reached the way pages, sessions and stores reach any IO's value.
  const IOBase& base = *io;
  const FieldBase* field = base.valueField();
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->isString());
  const std::uint64_t stamp = field->timestamp();
  ASSERT_NE(stamp, 0u);

  SubscriptionOptions options;
  std::shared_ptr<FieldSubscription> plain = io->valueField()->subscribe(options);
  std::shared_ptr<FieldSubscription> buffered = io->valueField()->subscribeBuffered(options, 16);
  io->value.set(secret + "!");  // a change while both subscriptions are open
  EXPECT_TRUE(io->matches(password::stored_form(secret + "!", 1000)));
  std::string sessionUpdates;
  for (FieldSubscription* subscription : {plain.get(), buffered.get()}) {
    subscription->beginUpdate();
    EXPECT_TRUE(subscription->hasUpdate());
    subscription->writeJSON(sessionUpdates);
    subscription->endUpdate();
  }
  std::string xml;
  FormatXML(*io).print(xml);
  HTML page("div");
  io->renderPreviewHTML(page);
  io->renderValueHTML(page);
  io->renderDataSourceHTML(page, true);
  io->renderPlotHTML(page);
  field->renderPreviewHTML(page);
  std::string html;
  page.write(html, "\"");
  markdown::Document doc;
  field->describe(doc);
  field->describeValue(doc);
  std::string formatted;
  field->formatValue(formatted, "{}");

  const struct {
    const char* path;
    std::string text;
    std::string expected;  // empty: only the absence of the text is checked
  } outputs[] = {
      {"text", field->toText(), ""},
      {"JSON", field->toJSON(), "\"\""},
      {"MessagePack", field->toMsgPack(), std::string(1, '\xa0')},
      {"text sample", field->toTextSample(','), ",1000"},
      {"JSON sample", field->toJSONSample(), "[\"\",1000]"},
      {"MessagePack sample", field->toMsgPackSample(), ""},
      {"display", base.displayString(), ""},
      {"formatValue", formatted, ""},
      {"node JSON", io->toJSON(), ""},
      {"session updates", sessionUpdates, ""},
      {"XML", xml, ""},
      {"HTML", html, ""},
      {"description", doc.str(), ""},
  };
  for (const auto& output : outputs) {
    EXPECT_EQ(output.text.find("s3cret"), std::string::npos) << output.path << ": " << output.text;
    if (!output.expected.empty()) {
      EXPECT_EQ(output.text, output.expected) << output.path;
    }
  }
  EXPECT_NE(io->toJSON().find("\"value\":\"\""), std::string::npos) << io->toJSON();
  EXPECT_NE(sessionUpdates.find("[\"\",1000]"), std::string::npos) << sessionUpdates;
  EXPECT_EQ(io->value.history().writeCount(), 0u);
}

TEST_F(PasswordIOTest, WritesFromOutsideSetAndAnnounceTheSecret) {
  PasswordIO io(VTree().set("name", "pw"));
  io.init();
  int announced = 0;
  auto keep = io.get(EVENT_VALUE_CHANGED).connect([&] { ++announced; });
  FieldBase& field = *io.valueField();
  field.fromJSON("\"from json\"");
  EXPECT_TRUE(io.matches(password::stored_form("from json", 1000)));
  field.setFromText("from text");
  EXPECT_TRUE(io.matches(password::stored_form("from text", 1000)));
  field.setFromText("from text");
  EXPECT_EQ(announced, 2);
  EXPECT_EQ(io.valueTypeName(), "string");
  EXPECT_EQ(io.icon.get(), "citation");
}

TEST_F(PasswordIOTest, StoredFormIsASaltedPBKDF2Hash) {
  PasswordIO io(VTree().set("name", "pw"));
  io.init();
  io.value.set("open sesame");
  const std::string stored = password::stored_form("open sesame", 1000);
  ASSERT_EQ(stored.rfind("pbkdf2-sha256$1000$", 0), 0u) << stored;
  EXPECT_TRUE(password::is_stored_form(stored));
  EXPECT_TRUE(io.matches(stored));
  // A fresh salt each time: equal passwords do not show as equal forms.
  EXPECT_NE(password::stored_form("open sesame", 1000), stored);
  EXPECT_EQ(password::new_salt().size(), 16u);
  EXPECT_NE(password::new_salt(), password::new_salt());
  io.value.set("open sesamE");
  EXPECT_FALSE(io.matches(stored));
  EXPECT_EQ(password::stored_form("x", 0), "");

  // A known vector: PBKDF2-HMAC-SHA256("password", "salt", 1 iteration).
  EXPECT_EQ(password::stored_form("password", "salt", 1),
            "pbkdf2-sha256$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=");
  EXPECT_TRUE(password::verify("pbkdf2-sha256$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=", "password"));

  // Anything not in the form never matches, whatever the text.
  const char* malformed[] = {
      "open sesame",
      "",
      "pbkdf2-sha256$1000$c2FsdA==",
      "pbkdf2-sha1$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=",
      "pbkdf2-sha256$0$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=",
      "pbkdf2-sha256$-1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=",
      "pbkdf2-sha256$99999999999$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=",
      "pbkdf2-sha256$1$$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=",
      "pbkdf2-sha256$1$c2FsdA==$",
      "pbkdf2-sha256$1$c2FsdA$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=",
      "pbkdf2-sha256$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=$x",
  };
  io.value.set("password");
  for (const char* form : malformed) {
    EXPECT_FALSE(password::is_stored_form(form)) << form;
    EXPECT_FALSE(io.matches(form)) << form;
  }
  // A truncated hash is in the form but is not the password's.
  EXPECT_FALSE(io.matches("pbkdf2-sha256$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs"));
}

// The administrators' tool prints the form of the line it reads.
TEST_F(PasswordIOTest, ToolPrintsTheStoredFormOfStandardInput) {
  const std::string dir = ::testing::TempDir();
  const std::string input = dir + "password_form_input.txt";
  { std::ofstream(input) << "tool secret\n"; }
  test::ChildProcess tool("/bin/sh", {"-c", "exec \"$0\" --iterations 2000 < \"$1\"",
                                      QVA_BINARY_DIR "/password_form", input},
                          dir);
  ASSERT_EQ(tool.wait(), 0) << tool.err();
  std::string stored = tool.out();
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.back(), '\n');
  stored.pop_back();
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$2000$", 0), 0u) << stored;
  EXPECT_TRUE(password::verify(stored, "tool secret"));
  EXPECT_FALSE(password::verify(stored, "tool secret\n"));
  std::remove(input.c_str());

  test::ChildProcess refused(QVA_BINARY_DIR "/password_form", {"--iterations", "0"}, dir);
  EXPECT_EQ(refused.wait(), 2);
}

}  // namespace
