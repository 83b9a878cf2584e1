// The files that the mounts serve, driven through the request model: modes
// from the node's answers, content made at open and again after a complete
// read and a rewind, directory records, writes that go through each IO's
// writability, and attributes retained until the next close.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/PasswordIO.h"
#include "core/ValueField.h"
#include "core/api/APIManager.h"
#include "core/api/DirAPI.h"
#include "core/api/HTMLAPI.h"
#include "core/api/JSONAPI.h"
#include "support/ApiRequests.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"

namespace {

using test::named;

class FileAPITest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root = std::make_unique<test::TestRoot>();
    panel = std::make_unique<Component>(named(root.get(), "panel"));
    rw = std::make_unique<AnalogIO>(named(panel.get(), "rw"));
    ro = std::make_unique<AnalogIO>(named(panel.get(), "ro").set("readonly", "true"));
    secret = std::make_unique<PasswordIO>(named(panel.get(), "secret"));
    root->init();
    rw->value.set(1.5);
    ro->value.set(2.5);
  }
  void TearDown() override {
    secret.reset();
    ro.reset();
    rw.reset();
    panel.reset();
    root.reset();
    ClockedTest::TearDown();
  }

  FileAttr* attr(const char* extension, Vertex* node) {
    resmgr::client_info root_client{0, 0};
    return APIManager::instance().createNodeAttr(extension, node, nullptr, &root_client);
  }

  // Opens the node's file for the access; the content is made at open.
  ocb* open(const char* extension, Vertex* node, std::int32_t access = resmgr::_IO_FLAG_RD) {
    ocb* o = nullptr;
    EXPECT_EQ(client.open(attr(extension, node), access, &o), resmgr::EOK);
    return o;
  }

  std::unique_ptr<test::TestRoot> root;
  std::unique_ptr<Component> panel;
  std::unique_ptr<AnalogIO> rw, ro;
  std::unique_ptr<PasswordIO> secret;
  test::ApiClient client;
};

TEST_F(FileAPITest, ModesFollowTheNodesAnswers) {
  struct Case {
    const char* extension;
    Vertex* node;
    mode_t mode;
  };
  const std::vector<Case> cases{
      {".html", rw.get(), S_IFREG | 0444},
      {".json", &rw->value, S_IFREG | 0666},
      {".json", rw.get(), S_IFREG | 0666},
      {".json", &ro->value, S_IFREG | 0444},
      {".json", ro.get(), S_IFREG | 0444},
      {"", panel.get(), S_IFDIR | 0777},
      {"", ro.get(), S_IFDIR | 0555},
      {".json", nullptr, S_IFREG},
  };
  for (const Case& c : cases) {
    std::unique_ptr<FileAttr> made(attr(c.extension, c.node));
    ASSERT_NE(made, nullptr) << c.extension;
    EXPECT_EQ(made->mode, c.mode) << c.extension << " " << (c.node ? c.node->getPath() : "null");
  }
  for (const char* refused : {".txt", ".JSON", ".c", "json"}) EXPECT_EQ(attr(refused, rw.get()), nullptr) << refused;
}

TEST_F(FileAPITest, NonRootClientsAreHeldToTheMode) {
  test::ApiClient user({1000, 1000});
  ocb* o = nullptr;
  EXPECT_EQ(user.open(attr(".json", &ro->value), resmgr::_IO_FLAG_WR, &o), EACCES);
  EXPECT_EQ(user.open(attr(".html", rw.get()), resmgr::_IO_FLAG_RD | resmgr::_IO_FLAG_WR, &o), EACCES);
  ASSERT_EQ(user.open(attr(".json", &rw->value), resmgr::_IO_FLAG_WR, &o), resmgr::EOK);
  EXPECT_EQ(user.write(o, "4"), 1);
  EXPECT_EQ(rw->value.get(), 4.0);
  long status = 0;
  user.read(o, 10, &status);
  EXPECT_EQ(status, -EBADF) << "opened for writing only";
  user.close(o);
}

TEST_F(FileAPITest, ContentIsMadeAtOpenAndAfterACompleteReadAndRewind) {
  ocb* o = open(".json", &rw->value);
  EXPECT_EQ(client.stat(o).size, 3);
  rw->value.set(7.25);
  // Not read to the end yet: a rewind still serves the content of the open.
  EXPECT_EQ(client.read(o, 2), "1.");
  client.seek(o, 0);
  EXPECT_EQ(client.readAll(o), "1.5");
  EXPECT_EQ(client.stat(o).size, 3) << "the length of the content of the open";
  client.seek(o, 0);
  EXPECT_EQ(client.readAll(o), "7.25") << "read to the end and rewound: that moment's value";

  // Past the end: nothing, and no new content.
  rw->value.set(9.0);
  client.seek(o, 100);
  long status = -1;
  EXPECT_EQ(client.read(o, 10, &status), "");
  EXPECT_EQ(status, 0);
  client.seek(o, 0);
  EXPECT_EQ(client.readAll(o), "9") << "the earlier complete read still counts";
  client.close(o);
}

TEST_F(FileAPITest, ExtendedTypesAreNotServed) {
  ocb* o = open(".json", &rw->value, resmgr::_IO_FLAG_RD | resmgr::_IO_FLAG_WR);
  long status = 0;
  client.read(o, 10, &status, 1);
  EXPECT_EQ(status, -ENOSYS);
  EXPECT_EQ(client.write(o, "5", 1), -ENOSYS);
  EXPECT_EQ(rw->value.get(), 1.5);
  client.close(o);
}

// A vertex with exactly one field "value" and one child "x".
class ListedVertex : public Vertex {
 public:
  ListedVertex() {
    value.setParent(this);
    x.setParent(this);
  }
  const char* getName() const override { return "listed"; }
  class Child : public Vertex {
   public:
    const char* getName() const override { return "x"; }
  };
  ValueField<double> value;
  Child x;
};

struct DirRecord {
  std::uint64_t ino, offset;
  std::uint16_t reclen, namelen;
  std::string name;
};

std::vector<DirRecord> dir_records(const std::string& bytes) {
  std::vector<DirRecord> out;
  std::size_t at = 0;
  while (at + resmgr::kDirentNameOffset <= bytes.size()) {
    DirRecord r;
    std::memcpy(&r.ino, bytes.data() + at, 8);
    std::memcpy(&r.offset, bytes.data() + at + 8, 8);
    std::memcpy(&r.reclen, bytes.data() + at + 16, 2);
    std::memcpy(&r.namelen, bytes.data() + at + 18, 2);
    r.name.assign(bytes.data() + at + resmgr::kDirentNameOffset, r.namelen);
    EXPECT_EQ(bytes[at + resmgr::kDirentNameOffset + r.namelen], '\0');
    out.push_back(r);
    if (r.reclen == 0) break;
    at += r.reclen;
  }
  return out;
}

TEST_F(FileAPITest, DirectoryRecordsInChildOrderAndAcrossShortBuffers) {
  ListedVertex listed;
  ocb* o = open("", &listed);
  const std::vector<DirRecord> all = dir_records(client.read(o, 1000));
  ASSERT_EQ(all.size(), 3u);
  const char* names[] = {"index.json", "value.json", "x"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i].name, names[i]);
    EXPECT_EQ(all[i].ino, i + 2);
    EXPECT_EQ(all[i].offset, i);
    EXPECT_EQ(all[i].reclen, (std::strlen(names[i]) + 24) & ~3u);
  }
  EXPECT_EQ(client.read(o, 1000), "") << "the listing is at its end";
  client.close(o);

  // 32 bytes hold "index.json" (32) but not "value.json" as well.
  o = open("", &listed);
  std::vector<DirRecord> first = dir_records(client.read(o, 40));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].name, "index.json");
  std::vector<DirRecord> rest = dir_records(client.read(o, 1000));
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].name, "value.json");
  EXPECT_EQ(rest[0].ino, 3u);
  client.close(o);
}

TEST_F(FileAPITest, NodeWithoutContentReadsAsAnEmptyObject) {
  ListedVertex listed;
  ocb* o = open(".json", &listed);
  EXPECT_EQ(client.readAll(o), "{}");
  client.close(o);
}

TEST_F(FileAPITest, WritesGoThroughEachVertexsWritability) {
  // A read-only IO: the byte count comes back, nothing changes.
  ocb* o = open(".json", &ro->value, resmgr::_IO_FLAG_WR);
  EXPECT_EQ(client.write(o, "9"), 1);
  EXPECT_EQ(ro->value.get(), 2.5);
  client.close(o);
  o = open(".json", ro.get(), resmgr::_IO_FLAG_WR);
  EXPECT_EQ(client.write(o, R"({"readonly":false,"value":9})"), 28);
  EXPECT_TRUE(ro->readonly.get());
  EXPECT_EQ(ro->value.get(), 2.5);
  client.close(o);

  // Through a writable component: each member is asked on its own.
  o = open(".json", panel.get(), resmgr::_IO_FLAG_WR);
  const std::string document = R"({"ro":{"value":1},"rw":{"value":2,"readonly":true,"label":"Two"}})";
  EXPECT_EQ(client.write(o, document), static_cast<long>(document.size()));
  EXPECT_EQ(ro->value.get(), 2.5);
  EXPECT_EQ(rw->value.get(), 2.0);
  EXPECT_EQ(rw->label.get(), "Two");
  EXPECT_FALSE(rw->readonly.get()) << "attribute fields other than value, label, detail and units stay";
  client.close(o);

  // A value written as `echo` writes it, line end included.
  o = open(".json", &rw->value, resmgr::_IO_FLAG_WR);
  EXPECT_EQ(client.write(o, "3.5\n"), 4);
  EXPECT_EQ(rw->value.get(), 3.5);
  client.close(o);
}

TEST_F(FileAPITest, NoSecretLeavesThroughNodeJSON) {
  secret->value.set("hunter2-secret");
  ocb* o = open(".json", root.get());
  const std::string tree = client.readAll(o);
  client.close(o);
  EXPECT_EQ(tree.find("hunter2-secret"), std::string::npos) << tree;
  o = open(".json", &secret->value);
  EXPECT_EQ(client.readAll(o), "\"\"");
  client.close(o);
}

TEST_F(FileAPITest, ClosedAttributeIsRetainedUntilTheNextCloseWithItsBuffersFreed) {
  ocb* first = open(".json", &rw->value);
  ocb* second = open(".html", rw.get());
  auto* first_attr = FileAttr::of(first);
  EXPECT_GT(first_attr->api->size(), 0);
  client.close(first);
  EXPECT_EQ(APIManager::instance().retained(), first_attr);
  EXPECT_EQ(first_attr->api->size(), 0) << "buffers released at the close";
  auto* second_attr = FileAttr::of(second);
  client.close(second);
  EXPECT_EQ(APIManager::instance().retained(), second_attr);
}

TEST_F(FileAPITest, HtmlFileIsTheNodesFullPage) {
  ocb* o = open(".html", rw.get());
  std::string page = client.readAll(o);
  client.close(o);
  std::string direct;
  HTMLAPI().generate(rw.get(), direct);
  EXPECT_EQ(page, direct);
  EXPECT_NE(page.find("<html"), std::string::npos) << page.substr(0, 80);
}

}  // namespace
