/*
 * Checks how a machine name picks a profile, how a scope swaps the current machine, and how the
 * simulated kernel accounts for partitions and I/O privileges. The kernel tests use a bare
 * sim::Kernel and depend on the order of calls: ids, the remaining budget and the call logs build
 * up from one call to the next. Failures come back as errno values.
 */
#include <gtest/gtest.h>

#include "sim/Machine.h"
#include "support/ScopedMachine.h"

namespace {

TEST(Profile, MachineNamesSelectTheSoc) {
  struct Case {
    const char* name;
    sim::Soc soc;
    std::size_t buses;
  } cases[] = {
      {"AM335X_BeagleBone", sim::Soc::am335x, 3},
      {"TI-DRA74X-AM572X-EVM", sim::Soc::am572x, 5},
      {"am335x_beaglebone", sim::Soc::other, 0},
      {"", sim::Soc::other, 0},
  };
  // Names match by exact case: the lower-case spelling gets no SoC, no buses and no regions, just
  // like the empty name.
  for (const auto& c : cases) {
    sim::Profile p = sim::Profile::for_machine(c.name);
    EXPECT_EQ(p.machine_name, c.name);
    EXPECT_EQ(p.soc, c.soc) << c.name;
    EXPECT_EQ(p.i2c_buses.size(), c.buses) << c.name;
    EXPECT_EQ(p.regions.empty(), c.soc == sim::Soc::other) << c.name;
  }
}

TEST(Profile, FromTheEnvironment) {
  {
    // The inner block ends this override before the next one is set; a null name falls back to the
    // AM335x board.
    const test::ScopedMachine unset(nullptr);
    EXPECT_EQ(sim::Profile::from_environment().machine_name, "AM335X_BeagleBone");
  }
  const test::ScopedMachine am572x("TI-DRA74X-AM572X-EVM");
  EXPECT_EQ(sim::Profile::from_environment().soc, sim::Soc::am572x);
}

TEST(Machine, ScopesInstallAndRestoreTheCurrentMachine) {
  auto outer = sim::Machine::current();
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(sim::Machine::current(), outer);
  {
    sim::MachineScope scope(sim::Profile::for_machine("TI-DRA74X-AM572X-EVM"));
    EXPECT_EQ(sim::Machine::current().get(), &scope.machine());
    EXPECT_EQ(scope->machineName(), "TI-DRA74X-AM572X-EVM");
    EXPECT_NE(scope->i2cBus("/dev/i2c4"), nullptr);
    EXPECT_EQ(scope->i2cBus("/dev/i2c5"), nullptr);
    scope->addI2CBus("/dev/i2c5");
    EXPECT_NE(scope->i2cBus("/dev/i2c5"), nullptr);
  }
  EXPECT_EQ(sim::Machine::current(), outer);
}

TEST(Kernel, PartitionsBorrowTheSystemBudget) {
  sim::Kernel kernel;
  int id = -1;
  EXPECT_EQ(kernel.createPartition("critical", 50, 100, 30, id), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(kernel.createPartition("critical", 10, 100, 30, id), EEXIST);
  EXPECT_EQ(kernel.createPartition("background", 30, 100, 30, id), 0);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(kernel.createPartition("greedy", 21, 0, 0, id), EINVAL);  // only 20 % left
  auto partitions = kernel.partitions();
  ASSERT_EQ(partitions.size(), 3u);
  // Entry 0 holds what the others left: 100 - 50 - 30 = 20. The refused requests for 10 and 21
  // took nothing.
  EXPECT_EQ(partitions[0].budget_percent, 20u);
  EXPECT_EQ(partitions[1].critical_budget_ms, 100);
  EXPECT_EQ(partitions[1].parameter, 30u);

  EXPECT_EQ(kernel.findPartition("background", id), 0);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(kernel.findPartition("nothing", id), EINVAL);
  EXPECT_EQ(kernel.joinPartition(2, 77, "worker"), 0);
  EXPECT_EQ(kernel.joinPartition(9, 77, "worker"), EINVAL);
  EXPECT_EQ(kernel.partitionOf(77), 2);
  EXPECT_FALSE(kernel.partitionOf(78).has_value());
  // Four creates, two finds and two joins, the refused ones included; partitions() and
  // partitionOf() are not logged.
  EXPECT_EQ(kernel.schedCalls().size(), 8u);
}

TEST(Kernel, IoPrivilegesBelongToTheThread) {
  sim::Kernel kernel;
  // The fault is armed for command 1 alone, so the call with 14 passes without using it up.
  kernel.threadFaults(1).failNext(1, EPERM);
  EXPECT_EQ(kernel.threadControl(14, 10), 0);
  EXPECT_EQ(kernel.threadControl(1, 10), EPERM);
  EXPECT_FALSE(kernel.hasIoPrivileges(10));
  EXPECT_EQ(kernel.threadControl(1, 10), 0);
  EXPECT_TRUE(kernel.hasIoPrivileges(10));
  EXPECT_FALSE(kernel.hasIoPrivileges(11));
  EXPECT_EQ(kernel.threadCalls().size(), 3u);
}

}  // namespace
