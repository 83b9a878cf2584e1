// The demonstration types' registrations as one table: each element name
// and each class name builds a node of its class.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "test/Example.h"
#include "test/MemMonitor.h"
#include "test/Overload.h"
#include "test/QuiltraWindows.h"
#include "test/QuiltraWorkspace.h"
#include "test/TESTZU8730ADC.h"
#include "test/TestBME280.h"
#include "test/TestHighVoltage.h"
#include "test/TestInfoMap.h"
#include "test/TestLvglDisplay.h"
#include "test/TestMsgpack.h"
#include "test/TestOPC.h"
#include "test/TestPWM.h"
#include "test/TestTable.h"
#include "test/TestXDisplay.h"
#include "support/BareRoot.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"

namespace {

// One row of the table: the two names to build from and a check that knows the expected class.
struct Registered {
  const char* element;
  const char* class_name;
  std::function<bool(Node*)> is_its_class;
};

// Turns a class into a function that tests a node for it, so that unrelated types share one table.
// A null node gives false, and a class derived from T passes as well.
template <typename T>
std::function<bool(Node*)> of_class() {
  return [](Node* node) { return dynamic_cast<T*>(node) != nullptr; };
}

struct DemoRegistrationTable : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  std::unique_ptr<Root> root;

  void SetUp() override {
    ClockedTest::SetUp();
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override {
    // The nodes built by the test are gone by now, each destroyed at the end of its own round, so
    // none outlives the root it was configured under.
    root.reset();
    ClockedTest::TearDown();
  }
};

TEST_F(DemoRegistrationTable, EachElementAndEachClassNameBuildsItsClass) {
  const Registered table[] = {
      {"testopc", "TestOPC", of_class<TestOPC>()},
      {"testbme280", "TestBME280", of_class<TestBME280>()},
      {"quiltra_windows", "QuiltraWindows", of_class<QuiltraWindows>()},
      {"testpwm", "TestPWM", of_class<TestPWM>()},
      {"overload", "Overload", of_class<Overload>()},
      {"test_table", "TestTable", of_class<TestTable>()},
      {"highvoltage", "TestHighVoltage", of_class<TestHighVoltage>()},
      {"infomap", "TestInfoMap", of_class<TestInfoMap>()},
      {"test_msgpack", "TestMsgpack", of_class<TestMsgpack>()},
      {"mem_monitor", "MemMonitor", of_class<MemMonitor>()},
      {"testxdisplay", "TestXDisplay", of_class<TestXDisplay>()},
      {"example", "Example", of_class<Example>()},
      {"lvgldisplay", "TestLvglDisplay", of_class<TestLvglDisplay>()},
      {"ZU6870", "TESTZU8730ADC", of_class<TESTZU8730ADC>()},
      {"quiltra_workspace", "QuiltraWorkspace", of_class<QuiltraWorkspace>()},
  };
  // Fifteen rows with two keys each make thirty builds. The nodes are only constructed; no
  // initialisation pass is run on them.
  for (const Registered& entry : table) {
    for (const char* key : {entry.element, entry.class_name}) {
      SCOPED_TRACE(key);
      // The configured name is the element name under both keys. Built as "TestPWM", the node must
      // still be called "testpwm", which shows that the name comes from the configuration and not
      // from the key.
      std::unique_ptr<Node> made(NodeFactory::create(key, test::named(root.get(), entry.element)));
      // Fatal, because the name check below dereferences the node.
      ASSERT_NE(made, nullptr);
      EXPECT_TRUE(entry.is_its_class(made.get()));
      EXPECT_EQ(std::string(made->getName()), entry.element);
    }
  }
}

}  // namespace
