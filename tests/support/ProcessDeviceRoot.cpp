// Every test runs under a device root of its own. Tests that never make a
// test::DeviceRoot still build stores, policies and managers that save files
// (the store manager saves "/root/config/admin.json" at every change): without
// this they would write into the host's /root and read it back later, so one
// test's mode or hash leaked into the next test and the next run. A
// test::DeviceRoot made inside a test nests in this one and restores it.

#include <gtest/gtest.h>

#include <memory>

#include "support/DeviceRoot.h"
#include "support/Scratch.h"

namespace {

class PerTestDeviceRoot : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { root_ = std::make_unique<test::DeviceRoot>(); }
  void OnTestEnd(const ::testing::TestInfo&) override { root_.reset(); }

 private:
  std::unique_ptr<test::DeviceRoot> root_;
};

class PerTestDeviceRootInstaller : public ::testing::Environment {
 public:
  // Listeners can only be appended once gtest is initialised, which is after
  // static construction, so the environment installs it at the start of the run.
  // The scratch folder comes first: the device roots are made below it.
  void SetUp() override {
    test::scratch_dir();
    ::testing::UnitTest::GetInstance()->listeners().Append(new PerTestDeviceRoot);
  }
  void TearDown() override { test::remove_tree(test::scratch_dir()); }
};

// gtest owns the environment once added.
[[maybe_unused]] ::testing::Environment* const per_test_device_root_installer =
    ::testing::AddGlobalTestEnvironment(new PerTestDeviceRootInstaller);

}  // namespace
