// Template APIs: configuration files rendered with live IO values, their
// errors turned into content and log lines, new configurations checked,
// stored and reloaded, and names kept inside the configuration directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/DigitalIO.h"
#include "core/PasswordIO.h"
#include "core/StringIO.h"
#include "core/TemplateAPIServer.h"
#include "core/api/APIManager.h"
#include "std/filesystem.h"
#include "support/ApiRequests.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/TestRoot.h"

namespace {

using test::named;

const char* kErrorDocument = R"({"error":"Template config file not found or invalid"})";

class TemplateAPIManagerTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root = std::make_unique<test::TestRoot>();
    server = std::make_unique<TemplateAPIServer>(named(root.get(), "template_api_server"));
    t = std::make_unique<DigitalIO>(named(root.get(), "t"));
    word = std::make_unique<StringIO>(named(root.get(), "word"));
    secret = std::make_unique<PasswordIO>(named(root.get(), "secret"));
    root->init();
    t->value.set(true);
    word->value.set("a \"b\"");
  }
  void TearDown() override {
    secret.reset();
    word.reset();
    t.reset();
    server.reset();
    root.reset();
    ClockedTest::TearDown();
  }

  TemplateAPIManager& manager() { return server->manager; }
  void config(const char* name, const std::string& text) {
    device_root.write(std::string("/root/config/template/") + name + ".json", text);
  }
  std::string render(const char* name) {
    std::string out;
    manager().generate(name, out);
    return out;
  }
  static int count(const std::vector<std::string>& messages, const std::string& message) {
    return static_cast<int>(std::count(messages.begin(), messages.end(), message));
  }

  test::DeviceRoot device_root;
  std::unique_ptr<test::TestRoot> root;
  std::unique_ptr<TemplateAPIServer> server;
  std::unique_ptr<DigitalIO> t;
  std::unique_ptr<StringIO> word;
  std::unique_ptr<PasswordIO> secret;
};

TEST_F(TemplateAPIManagerTest, DirectoryIsMadeAtInitialisation) {
  EXPECT_TRUE(filesystem::is_directory(device_root.path("/root/config/template")));
  EXPECT_EQ(manager().template_config_directory_path.value.get(), "/root/config/template/");
  EXPECT_TRUE(manager().template_config_directory_path.readonly.get());
  EXPECT_EQ(manager().configFilePath("/status"), "/root/config/template//status.json");
}

TEST_F(TemplateAPIManagerTest, StructureRendersPlaceholdersInKeyOrder) {
  config("status", R"({"variables":{"t":"/t","w":"/word"},
    "structure":{"unit":"C","temp":"{t}","long":"Temperature {t} degrees","missing":"{nope}",
                 "n":5,"nested":{"word":"{w}","empty":{}}}})");
  test::CapturedOutput output;
  EXPECT_EQ(render("/status"),
            R"({"long":"true","missing":"Error: IO-Variable NotFound",)"
            R"("nested":{"empty":null,"word":"\"a \\\"b\\\"\""},"temp":"true","unit":"Error: Invalid Expression"})");
  const std::vector<std::string> messages = output.messages();
  EXPECT_EQ(count(messages, "Error: Invalid Expression: C"), 1);
  EXPECT_EQ(count(messages, "Error: Not supported type: 5"), 1);
  EXPECT_EQ(messages.size(), 2u) << "an unknown placeholder logs nothing";
}

TEST_F(TemplateAPIManagerTest, SecretsRenderAsTheEmptyText) {
  secret->value.set("hunter2-secret");
  config("s", R"({"variables":{"p":"/secret"},"structure":{"p":"{p}"}})");
  const std::string out = render("/s");
  EXPECT_EQ(out, R"({"p":"\"\""})");
}

TEST_F(TemplateAPIManagerTest, MissingOrUnresolvableConfigurationsRenderTheErrorDocument) {
  test::CapturedOutput output;
  EXPECT_EQ(render("/absent"), kErrorDocument);
  EXPECT_EQ(render(""), kErrorDocument);
  config("ghost", R"({"variables":{"a":"/t","b":"/nope","c":"/gone"},"structure":{"a":"{a}"}})");
  EXPECT_EQ(render("/ghost"), kErrorDocument);
  EXPECT_EQ(render("/ghost"), kErrorDocument);
  const std::vector<std::string> messages = output.messages();
  EXPECT_EQ(count(messages, "Error: Template config file not found: /root/config/template//absent.json"), 1);
  EXPECT_EQ(count(messages, "Error: Template config file not found: /root/config/template/.json"), 1);
  EXPECT_EQ(count(messages, "Error: IO not found: \"/nope\""), 2) << "every read tries again";
  EXPECT_EQ(count(messages, "Error: IO not found: \"/gone\""), 2);
}

TEST_F(TemplateAPIManagerTest, ArrayVariablesAreNamedByIndex) {
  config("arr", R"({"variables":["/t","/word"],"structure":{"a":"{0}","b":"{1}"}})");
  EXPECT_EQ(render("/arr"), R"({"a":"true","b":"\"a \\\"b\\\"\""})");
}

TEST_F(TemplateAPIManagerTest, ApplyChecksStoresAndReloads) {
  config("api", R"({"variables":{"t":"/t"},"structure":{"old":"{t}"}})");
  EXPECT_EQ(render("/api"), R"({"old":"true"})");
  const std::string file = device_root.path("/root/config/template/api.json");
  const std::string before = device_root.read("/root/config/template/api.json");

  test::CapturedOutput output;
  manager().apply("/api", R"({"variables":{"t":"/t"}})");
  manager().apply("/api", R"({"variables":["/t"],"structure":{"x":"{0}"}})");
  manager().apply("/api", R"({"variables":{},"structure":"x"})");
  manager().apply("/api", R"({"variables":)");
  manager().apply("/api", R"([1,2])");
  EXPECT_EQ(device_root.read("/root/config/template/api.json"), before);
  std::vector<std::string> messages = output.messages();
  EXPECT_EQ(count(messages, "Error: Invalid template config file"), 3);
  const auto exceptions = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("Error: Exception: ", 0) == 0;
  });
  EXPECT_EQ(exceptions, 2);
  EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                         [](const std::string& m) { return m.find("parse error") != std::string::npos; }),
            messages.end());

  const std::string good = R"({"variables":{"w":"/word"},"structure":{"new":"{w}"}})";
  manager().apply("/api", good);
  EXPECT_EQ(device_root.read("/root/config/template/api.json"), good);
  EXPECT_EQ(render("/api"), R"({"new":"\"a \\\"b\\\"\""})") << "the cache holds the new configuration";

  // A new text whose IO does not resolve is stored, but the last good one stays in use.
  manager().apply("/api", R"({"variables":{"w":"/nope"},"structure":{"bad":"{w}"}})");
  EXPECT_EQ(render("/api"), R"({"new":"\"a \\\"b\\\"\""})");
}

TEST_F(TemplateAPIManagerTest, NamesThatLeaveTheDirectoryAreRefused) {
  device_root.write("/root/config/secret.json", R"({"variables":{},"structure":{"leak":"{x}"}})");
  test::CapturedOutput output;
  EXPECT_EQ(render("/../secret"), kErrorDocument);
  manager().apply("/../victim", R"({"variables":{},"structure":{}})");
  manager().apply("/a/../../victim2", R"({"variables":{},"structure":{}})");
  EXPECT_FALSE(filesystem::exists(device_root.path("/root/config/victim.json")));
  EXPECT_FALSE(filesystem::exists(device_root.path("/root/config/victim2.json")));
  const std::vector<std::string> messages = output.messages();
  const auto errors = std::count_if(messages.begin(), messages.end(),
                                    [](const std::string& m) { return m.rfind("Error: ", 0) == 0; });
  EXPECT_GE(errors, 3);

  // A subdirectory keeps working where it exists, and fails where it does not.
  device_root.write("/root/config/template/a/b.json", R"({"variables":{"t":"/t"},"structure":{"v":"{t}"}})");
  EXPECT_EQ(render("/a/b"), R"({"v":"true"})");
}

TEST_F(TemplateAPIManagerTest, TemplateFileServesTheRenderedDocumentAndTakesWrites) {
  config("file", R"({"variables":{"t":"/t"},"structure":{"v":"{t}"}})");
  test::ApiClient client;
  resmgr::client_info creds{0, 0};
  FileAttr* attr = APIManager::instance().createTemplateAttr("/file", nullptr, &creds);
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(attr->mode, S_IFREG | 0444);
  ocb* o = nullptr;
  ASSERT_EQ(client.open(attr, resmgr::_IO_FLAG_RD | resmgr::_IO_FLAG_WR, &o), resmgr::EOK);
  EXPECT_EQ(client.readAll(o), R"({"v":"true"})");
  const std::string next = R"({"variables":{"t":"/t"},"structure":{"w":"{t}"}})";
  EXPECT_EQ(client.write(o, next), static_cast<long>(next.size()));
  EXPECT_EQ(device_root.read("/root/config/template/file.json"), next);
  client.seek(o, 0);
  EXPECT_EQ(client.readAll(o), R"({"w":"true"})");
  client.close(o);
}

}  // namespace
