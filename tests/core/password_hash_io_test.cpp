// Password and hash IOs: the masked input that never carries the secret, the
// salted check, and digests written as ordinary sets.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "core/HashIO.h"
#include "core/NodeFactory.h"
#include "core/PasswordIO.h"
#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"

namespace {

const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class DigestTest : public test::ClockedTest {};
using HashIOTest = DigestTest;
using PasswordIOTest = DigestTest;

std::string attr(const HTML& element, const char* name) {
  const std::string* value = element.attribute(name);
  return value ? *value : std::string("<absent>");
}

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

TEST_F(PasswordIOTest, InputIsMaskedAndNeverCarriesTheValue) {
  struct Case {
    const char* placeholder;
    const char* expected;
  } cases[] = {{nullptr, "<absent>"}, {"", ""}, {"Enter password", "Enter password"}};
  for (const Case& c : cases) {
    VTree tree = VTree().set("name", "pw").set("value", "s3cret");
    if (c.placeholder) tree.set("placeholder", c.placeholder);
    std::unique_ptr<Node> node(NodeFactory::create("password_io", tree));
    auto* io = dynamic_cast<PasswordIO*>(node.get());
    ASSERT_NE(io, nullptr);
    node->init();
    EXPECT_EQ(io->value.get(), "s3cret");
    HTML root("div");
    HTML& input = io->renderInputHTML(root);
    EXPECT_EQ(input.tag(), "x-input");
    EXPECT_EQ(attr(input, "type"), "password");
    EXPECT_EQ(attr(input, "placeholder"), c.expected);
    std::string page;
    root.write(page, "\"");
    EXPECT_EQ(page.find("s3cret"), std::string::npos) << page;
    HTML preview("div");
    io->renderPreviewHTML(preview);
    page.clear();
    preview.write(page, "\"");
    EXPECT_EQ(page.find("s3cret"), std::string::npos) << page;
  }
}

TEST_F(PasswordIOTest, SaltedCheck) {
  PasswordIO io(VTree().set("name", "pw"));
  io.init();
  io.value.set("open sesame");
  std::string salt = password::new_salt();
  EXPECT_EQ(salt.size(), 32u);
  EXPECT_NE(salt, password::new_salt());
  std::string stored = password::salted_digest(salt, "open sesame");
  EXPECT_NE(stored, password::salted_digest("", "open sesame"));
  EXPECT_TRUE(io.matches(salt, stored));
  EXPECT_FALSE(io.matches("other", stored));
  io.value.set("open sesamE");
  EXPECT_FALSE(io.matches(salt, stored));
  EXPECT_FALSE(password::digests_equal("ab", "abc"));
}

}  // namespace
