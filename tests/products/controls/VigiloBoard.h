#pragma once
// The GY730 with its pixel dose guard on the simulated AM335x, its files in
// a device root of its own. Tests play the board: they put accumulated
// values into the board's summed array and fire the "adc" cycle event, and
// evaluate the guard where the control loop would.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/ZEK6ADC.h"
#include "products/GY730.h"
#include "products/controls/VigiloController.h"
#include "sim/GpioBank.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"

namespace test {

struct VigiloBoard : ClockedTest {
  static constexpr const char* kDosePath = "/root/config/target_dose.csv";

  DeviceRoot device;
  SimulatedBoard simulated;
  TestRoot root;
  std::unique_ptr<GY730> product;

  void SetUp() override {
    ClockedTest::SetUp();
    install_stub_firmware(device, {"ey730_pru0", "zek6_pru1"});
  }
  void TearDown() override {
    stop_and_destroy(product, &root.async);
    ClockedTest::TearDown();
  }

  // `built` runs between construction and the start passes.
  void make(VTree tree = VTree(), const std::function<void()>& built = {}) {
    tree.setParent(&root);
    tree.set("name", "gy730");
    stop_and_destroy(product);
    product = std::make_unique<GY730>(tree);
    if (built) built();
    product->init();
  }
  VigiloController& guard() { return product->vigilo_controller; }
  ZEK6ADC& adc() { return product->adc; }

  // One acquisition cycle with these accumulated values, pixel by pixel.
  void cycle(const std::function<float(std::size_t)>& accumulated) {
    adc().honourClearRequest();
    {
      ZEK6ADC::AcquisitionScope acquisition;
      for (std::size_t k = 0; k < ZEK6ADC::kChannels; ++k) adc().runningTotals[k] = accumulated(k);
    }
    adc().emit(ZEK6ADC::EVENT_AVERAGED);
  }
  // A cycle with one pixel at `value` and every other at 0.
  void cycleOne(std::size_t pixel, float value) {
    cycle([&](std::size_t k) { return k == pixel ? value : 0.0f; });
  }
  // The control loop's evaluation, which sets the state text.
  std::string evaluated() {
    guard().evaluate();
    return guard().stateText();
  }
  // Starts and lets the evaluation show the run as active.
  void startRun() {
    guard().start();
    ASSERT_EQ(evaluated(), "active");
  }
  std::vector<int> highlights() { return guard().highlight_pixels.value.get(); }
  // Relay A's line: the output is inverted, so low while the relay is closed.
  bool relayALineHigh() { return simulated->memory().model<sim::GpioBank>("gpio1")->level(ZEK6::kRelayALine); }

  // A target-dose file: a header of 17 fields, then one line per row of 16
  // values (a label first).
  static std::string doseFile(const std::vector<std::vector<std::string>>& rows, const char* eol = "\n") {
    std::string text = "row";
    for (int c = 0; c < 16; ++c) text += ",c" + std::to_string(c);
    text += eol;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      text += "r" + std::to_string(r);
      for (const std::string& field : rows[r]) text += "," + field;
      text += eol;
    }
    return text;
  }
  // Sixteen rows with every pixel at `value`, and `pixel` (when one) at `other`.
  static std::string uniformFile(double value, int pixel = -1, double other = 0) {
    std::vector<std::vector<std::string>> rows(16, std::vector<std::string>(16, std::to_string(value)));
    if (pixel >= 0) rows[pixel / 16][pixel % 16] = std::to_string(other);
    return doseFile(rows);
  }
};

}  // namespace test
