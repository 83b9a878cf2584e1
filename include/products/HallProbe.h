#pragma once
// The exchangeable Hall-effect probe of the magnetometers: a head whose Hall
// sensor and temperature sensor are wired to two inputs of the instrument's
// ADC, with a four-pin expander whose first pin switches the probe's gain
// between 1x and 4x ("Gain 4x") and a memory holding the probe's identity and
// calibration as one JSON text, the probe memory record:
//
//   {"cal_temp":22.0,"f1_1x_0":0.0,"f1_1x_1":2800.0,...,"serial":"UNSERIALIZED",
//    "t1_0":91.1,...,"type":"JQ5-REV0"}
//
// "f1_1x_<k>" and "f1_4x_<k>" are the field polynomials (gauss per volt of
// Hall voltage) at the two gains, "t1_<k>" the temperature polynomial (°C
// per volt of the sensor), "f1_tc_<k>" the field's temperature correction,
// k the power. A missing key takes the default above; a record that is not
// a JSON object changes nothing.
//
// The two chips are children of the bus, named after the probe
// ("<probe>_digitals" at 0x41, "<probe>_eeprom" at 0x53); the memory's
// "Read" and "Write" buttons are children of the memory node. The probe
// neither creates nor owns the inputs: the owner gives each an
// `INAFrontendIO` front end, keeps one selected, calls `enable` once it has
// started and `applyConversions` whenever it changes a selected front end or
// `gain`. The probe counts as plugged in while the temperature input's raw
// voltage lies strictly between 0.1 V and 10 V.
//
// Threads: the 500 ms service routine runs on the root's routine thread; the
// memory is read and written in the memory's bus step, where the record is
// parsed too (inside the record-read event); the connection check and the
// state run on the control loop; the buttons are pressed from sessions, so
// the two request flags are atomics.

#include <atomic>
#include <functional>
#include <string>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/StringIO.h"
#include "devices/EEPROM.h"
#include "devices/PCA9536.h"
#include "products/HallProbeCalibration.h"
#include "test/Test.h"

class AnalogInIO;
class I2CBus;

class HallProbe : public Component {
 public:
  using Function = std::function<double(double)>;

  static constexpr int kDigitalsAddress = 0x41;
  static constexpr int kMemoryAddress = 0x53;
  static constexpr std::uint16_t kServicePeriodMs = 500;
  static constexpr int kServicePriority = 5;
  // The raw temperature voltage of a plugged-in probe lies strictly between.
  static constexpr double kConnectedMinVolts = 0.1;
  static constexpr double kConnectedMaxVolts = 10.0;

  // The tree's name names the probe and its chips; the field input carries
  // the Hall voltage, the temperature input the temperature-sensor voltage.
  HallProbe(const VTree& tree, I2CBus& bus, AnalogInIO& field, AnalogInIO& temperature);
  ~HallProbe() override;

  // Both chips take part in bus traffic again; the record is read and the
  // expander's output register written again with the unchanged gain.
  void enable();
  // Both chips leave the bus traffic; their requests wait.
  void disable();
  // The polynomials as they are now into the selected front ends: the field
  // polynomial of the present gain in gauss, the temperature one in °C.
  void applyConversions();
  // Loads the memory's record (on every successful read).
  void parseProbeMemory();
  // Hands the record of the present values to the memory, while it is enabled.
  void writeProbeMemory();
  // The body of "analog_in_test".
  void testAnalogInputs();
  // x -> P(f(x)) with the field polynomial of the present gain, or the
  // temperature polynomial, as they are now.
  Function fieldFunctor(Function f) const;
  Function temperatureFunctor(Function f) const;
  // The evaluation listener: plugged in while the raw temperature voltage
  // lies strictly inside the window.
  void updateConnected();

  // The record of the present values: compact, keys in byte order.
  std::string probeMemoryText() const;

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using Component::renderSummaryHTML;
  void onEvaluate() override;

  I2CBus& bus;
  std::atomic<bool> read_requested{true};
  std::atomic<bool> write_requested{false};
  AnalogInIO& field;
  AnalogInIO& temperature;
  DigitalIO connected;
  StringIO probe_type;
  StringIO serial;
  PCA9536 digitals;
  DigitalIO& gain;
  EEPROM eeprom;
  ButtonIO read_button;
  ButtonIO write_button;
  HallProbeCalibration calibration;
  Test analog_in_test;

 private:
  void onInitialized();
  void onConnectedChanged();
  void service();
  // Inverts `gain` twice: the expander writes its output register again.
  void rewriteGain();
  // The record's values into the IOs; false when the text is no JSON object.
  bool loadProbeMemory(const std::string& text);
};
