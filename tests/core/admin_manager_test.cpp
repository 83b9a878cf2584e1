// The administration node: its identity and build information, the restart
// detector and counter, the host name from the serial number, the mode
// interlocks and its page.

#include "core/AdminManager.h"

#include <gtest/gtest.h>

#include <ctime>
#include <utility>

#include "core/net/NetworkManager.h"
#include "formats/HTML.h"
#include "legacy/LegacySystem.h"
#include "std/network.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

// device is declared before root, so it is constructed first and destroyed last. TearDown stops
// and joins root.async while both members still exist.
class AdminManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { xtime::now(xtime::cached_ns); }
  void TearDown() override {
    root.async.stop();
    root.async.join();
  }
  test::DeviceRoot device;
  test::TestRoot root;
};

TEST_F(AdminManagerTest, ProcessorNameFollowsTheBoardKind) {
  // The last machine string matches neither known board and shows the fallback name.
  const std::pair<const char*, const char*> boards[] = {
      {sim::Profile::kAm335xMachine, "AM335X"},
      {sim::Profile::kAm572xMachine, "AM572X"},
      {"x86_64 workstation", "UNKNOWN"},
  };
  for (const auto& [machine, name] : boards) {
    SCOPED_TRACE(machine);
    test::SimulatedBoard board(machine);
    // Each board gets its own root, created after the board is simulated; the fixture's root is
    // not initialized in this test.
    test::TestRoot started;
    started.init();
    EXPECT_EQ(started.admin.processor_name.value.get(), name);
    // Stopped and joined inside the loop because started and board are destroyed at the end of
    // each pass.
    started.async.stop();
    started.async.join();
  }
}

TEST_F(AdminManagerTest, StartFillsTheBuildInformationAndCountsTheStart) {
  root.init();
  AdminManager& admin = root.admin;
  EXPECT_EQ(admin.processor_name.value.get(), "AM335X") << "the default simulated board";
  // version and version_int are one moment.
  const std::time_t built = admin.version_int.value.get();
  std::tm local{};
  localtime_r(&built, &local);
  char text[32];
  // Rebuilds the version text from version_int in local time: 5 March 2024, 14:07 gives
  // "24.03.051407". Both values must therefore agree to the minute.
  std::strftime(text, sizeof text, "%y.%m.%d%H%M", &local);
  EXPECT_EQ(admin.version.value.get(), text);
  // A full Git SHA-1 hash has 40 hexadecimal digits, so an abbreviated one fails here.
  EXPECT_EQ(admin.commit_hash.value.get().size(), 40u);
  EXPECT_NE(admin.commit_url.value.get().find(admin.commit_hash.value.get()), std::string::npos);
  EXPECT_FALSE(admin.os_name.value.get().empty());
  EXPECT_EQ(admin.reset_count.value.get(), 1u);
  EXPECT_TRUE(admin.reset_interlock.isFault()) << "latched until faults are cleared";
  EXPECT_TRUE(admin.develop_mode_interlock.isNone());
  EXPECT_TRUE(admin.protected_mode_interlock.isNone());
}

// Nothing stored: the device starts in develop mode. The mode then decides,
// through the two interlocks, which policies' values may be written.
TEST_F(AdminManagerTest, ModeInterlocksFollowTheOperationMode) {
  root.init();
  AdminManager& admin = root.admin;
  EXPECT_EQ(admin.mode.value.get(), "develop");
  // Compares addresses: the permit must hold the admin node's own interlock, not another of the
  // same name. ASSERT ends the test here, as the cases below rely on that link.
  ASSERT_EQ(admin.permission.develop.write_permit.findChild("system_mode_interlock"), &admin.develop_mode_interlock);
  ASSERT_EQ(admin.permission.protected_.write_permit.findChild("system_mode_interlock"),
            &admin.protected_mode_interlock);
  struct Case {
    const char* mode;
    bool develop_fault;
    bool protected_fault;
  };
  // "product" blocks develop values but leaves protected ones writable; "medical" blocks both. The
  // second "develop" shows that the faults clear again when the mode returns.
  const Case cases[] = {
      {"develop", false, false}, {"product", true, false}, {"medical", true, true}, {"develop", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The expectations follow directly, so setting the mode has to update the interlocks before
    // set returns.
    admin.mode.value.set(c.mode);
    EXPECT_EQ(admin.develop_mode_interlock.isFault(), c.develop_fault);
    EXPECT_EQ(admin.protected_mode_interlock.isFault(), c.protected_fault);
    EXPECT_EQ(admin.serial.writable.get(), !c.develop_fault) << "the serial number is a develop value";
    EXPECT_EQ(admin.isDevelopMode(), !c.develop_fault);
    EXPECT_EQ(admin.permission.isWritable("develop"), !c.develop_fault);
    EXPECT_EQ(admin.permission.isWritable("protected"), !c.protected_fault);
  }
}

TEST_F(AdminManagerTest, TheSerialNumberNamesTheHostInDevelopModeOnly) {
  // Attached to the root before init, so the network node is there when the serial number changes.
  NetworkManager net(VTree(&root).set("name", "net"));
  root.admin.mode.value.set("develop");
  root.init();
  AdminManager& admin = root.admin;
  admin.serial.value.set("1042");
  EXPECT_EQ(net.hostname.value.get(), "QVA-1042");
  admin.serial.value.set("");
  EXPECT_EQ(net.hostname.value.get(), "QVA-1042") << "an empty serial leaves it alone";
  {
    // Captures output around this one change, so the error message found must come from it. The
    // space makes the host name invalid, and the previous name has to survive.
    test::CapturedOutput out;
    admin.serial.value.set("10 42");
    EXPECT_EQ(net.hostname.value.get(), "QVA-1042");
    EXPECT_TRUE(out.contains("Error: invalid host name 'QVA-10 42'"));
  }
  root.admin.mode.value.set("product");
  // A valid serial number, so an unchanged host name can be put down to the mode alone.
  admin.serial.value.set("2000");
  EXPECT_EQ(net.hostname.value.get(), "QVA-1042") << "only in develop mode";
  // The qualified call runs Node's own stop and bypasses any override. It comes before net goes
  // out of scope, which happens before the fixture's root is destroyed.
  net.Node::stop();
}

TEST_F(AdminManagerTest, PageShowsDeveloperPartsInDevelopModeAndTheLegacyResetFirst) {
  LegacySystem legacy(VTree(&root).set("name", "legacy_system"));
  root.admin.mode.value.set("develop");
  root.init();
  // Each call renders into a new page, so the second result holds nothing left from the first.
  auto render = [&] {
    HTML page;
    root.admin.renderContentHTML(page);
    std::string html;
    page.write(html, "'");
    return html;
  };
  std::string html = render();
  EXPECT_NE(html.find("System Firmware"), std::string::npos);
  EXPECT_NE(html.find("Commit URL"), std::string::npos);
  EXPECT_NE(html.find("Unit Test Suite"), std::string::npos);
  const std::size_t legacy_at = html.find("Legacy Reset");
  // Checked first because a missing text gives npos, which would make the position comparison
  // below meaningless.
  ASSERT_NE(legacy_at, std::string::npos);
  EXPECT_LT(legacy_at, html.find("Soft Reset"));
  EXPECT_LT(html.find("Firmware Signature"), html.find("Firmware Update"));
  // The mode changes on the running node without another init, so the page must read the mode when
  // it is rendered.
  root.admin.mode.value.set("product");
  html = render();
  EXPECT_EQ(html.find("Commit URL"), std::string::npos);
  EXPECT_EQ(html.find("Unit Test Suite"), std::string::npos);
}

}  // namespace
