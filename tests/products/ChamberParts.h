#pragma once
// The parts of the helium chamber controller on plain IOs: a device root of
// its own, a simulated board (with the oxygen sensor's serial port when the
// test wants it), a test root, the three ADC inputs of the remote sensor,
// the flow controller's command output and readback input, and the feed and
// supply valve lines. The timers run on the test's clock.

#include <memory>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "products/FlowController.h"
#include "products/JA52RemoteSensor.h"
#include "products/Luminox.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/TestRoot.h"
#include "support/TimerClock.h"

namespace test {

class ChamberParts : public TimerClockedTest {
 protected:
  void TearDown() override {
    stop_and_destroy(flow);
    stop_and_destroy(remote);
    stop_and_destroy(luminox);
    TimerClockedTest::TearDown();
  }
  // A port on the board, so that the sensor's reads wait on a line
  // that stays quiet unless the test attaches the simulated sensor.
  void addPort() { board->addSerialPort("/dev/ser5"); }

  Luminox& makeLuminox(VTree tree = VTree()) {
    tree.setParent(&root);
    tree.set("name", "luminox");
    luminox = std::make_unique<Luminox>(tree);
    return *luminox;
  }
  JA52RemoteSensor& makeRemote(VTree tree = VTree()) {
    tree.setParent(&root);
    tree.set("name", "remote_sensor");
    remote = std::make_unique<JA52RemoteSensor>(tree, pressure_in, temperature_in, reference_in);
    return *remote;
  }
  FlowController& makeFlow(VTree tree = VTree()) {
    if (!remote) makeRemote();
    tree.setParent(&root);
    tree.set("name", "mfc");
    flow = std::make_unique<FlowController>(tree, command_out, readback_in, *remote, feed_valve, supply_valve);
    return *flow;
  }

  DeviceRoot device_root;
  SimulatedBoard board;
  TestRoot root;
  AnalogIO pressure_in{named(&root, "adc_3").set("units", "V")};
  AnalogIO temperature_in{named(&root, "adc_4").set("units", "V")};
  AnalogIO reference_in{named(&root, "adc_5").set("units", "V")};
  AnalogIO command_out{named(&root, "dac_1").set("units", "V")};
  AnalogIO readback_in{named(&root, "adc_7").set("units", "V")};
  DigitalIO feed_valve{named(&root, "feed_valve").set("value", "true")};
  DigitalIO supply_valve{named(&root, "supply_valve").set("value", "true")};
  std::unique_ptr<Luminox> luminox;
  std::unique_ptr<JA52RemoteSensor> remote;
  std::unique_ptr<FlowController> flow;
};

}  // namespace test
