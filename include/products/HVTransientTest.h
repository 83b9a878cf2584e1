#pragma once
// The high-voltage transient test: it conditions a product's high-voltage
// supply at a starting voltage, starts the charge integrators behind the
// detectors, steps the supply to an ending voltage and takes each
// integrator's capacitance as |charge| / |ending - starting voltage|, judged
// against the expected capacitance within a tolerance.
//
// Results are IO children of the test: its own "integrator_result" for the
// integrator given to the constructor (hidden without one), and what a
// product adds, one IntegratorResultIO per integrator or one
// IntegratorVectorResultIO for the 256 integrators of an input array. The
// enabled results with integrators form the list that a run works through.
//
// The run goes on after a failed expectation (the test keeps the first
// failure): the supply is switched on only through its permit and always
// ends switched off with the command it had before the run.
//
// Threads: the steps run on the test's sequence; the handlers on the thread
// that changes the value they observe ("enabled" of a result, a voltage, a
// tolerance). The list of results is rebuilt by a web session's write of
// "enabled" while a step may walk it, so it is copied under a small lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IOArray.h"
#include "core/IntegratorIO.h"
#include "core/StateIO.h"
#include "core/VectorIO.h"
#include "devices/AnalogInIO.h"
#include "devices/HighVoltage.h"
#include "test/Test.h"

class HVTransientTest : public Test {
 public:
  // Where the expectations of a run say they come from.
  static constexpr const char* kFile = "src/products/hv_transient_test";

  class IntegratorResultIO : public StateIO<std::string> {
   public:
    // Made as a child of an HVTransientTest (the tree's parent); the
    // integrator may be null.
    IntegratorResultIO(const VTree& tree, IntegratorIO* integrator);
    ~IntegratorResultIO() override;

    // --- virtual operations, in slot order -------------------------------------------
    virtual bool hasIntegrator() const;
    // Whether the integrator's "collecting" is `expected`; the state shows
    // "collected" or the error.
    virtual bool setCollecting(bool expected);
    virtual void startIntegration(unsigned seconds);
    // The measured capacitance; judged only from "collected".
    virtual void setResult();
    virtual void setUntested();
    HTML& renderInlineHTML(HTML& element) const override;
    // A section with the settings, the state and the inline rendering.
    HTML& renderPreviewHTML(HTML& element) const override;

    // |charge| in pC over |ending - starting voltage|, in pF.
    double capacitanceOf(const IntegratorIO& integrator) const;
    // "pass" when the error from the expected capacitance is within the
    // tolerance, else "fail" (also when the error is undefined).
    bool isWithinTolerance(double capacitance) const;
    void setState(const char* state, const char* color);

    DigitalIO enabled;
    AnalogIO expected_capacitance;
    AnalogIO measured_capacitance;
    AnalogIO capacitance_tolerance;

   protected:
    IntegratorIO* integrator_;
    HVTransientTest& test_;
    const AnalogIO& starting_voltage_;
    const AnalogIO& ending_voltage_;
  };

  class IntegratorVectorResultIO : public IntegratorResultIO {
   public:
    IntegratorVectorResultIO(const VTree& tree, IOArray<AnalogInIO, 256u>& channels);
    ~IntegratorVectorResultIO() override;

    bool hasIntegrator() const override;
    bool setCollecting(bool expected) override;
    void startIntegration(unsigned seconds) override;
    void setResult() override;
    void setUntested() override;
    HTML& renderInlineHTML(HTML& element) const override;

    const std::vector<IntegratorIO*>& integrators() const { return integrators_; }

    VectorIO<double> measured_capacitances;
    VectorIO<std::string> test_results;

   private:
    std::vector<IntegratorIO*> integrators_;
  };

  HVTransientTest(const VTree& tree, HighVoltage& high_voltage, IntegratorIO* integrator);
  ~HVTransientTest() override;

  void queueSequence() override;
  // Rebuilds the list: the enabled results with an integrator, in child order.
  void updateIntegrators();
  // Every listed result whose value was ever set holds "pass".
  bool isAllIntegratorsTestPassed() const;
  // The list as it is now.
  std::vector<IntegratorResultIO*> results() const;
  // The command the last run started from, restored at its end.
  double savedCommand() const { return saved_command_.load(); }

  HighVoltage& high_voltage;
  AnalogIO starting_voltage;
  AnalogIO ending_voltage;
  AnalogIO measurement_duration;
  IntegratorResultIO integrator_result;

 private:
  void onInitialized();
  std::vector<IntegratorResultIO*> resultChildren() const;
  void clampVoltage(AnalogIO& voltage);
  void setCommand(double volts);

  mutable std::mutex results_mutex_;
  std::vector<IntegratorResultIO*> results_;
  std::atomic<double> saved_command_{0.0};
};
