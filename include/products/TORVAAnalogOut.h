#pragma once
// The output stage of the ion-chamber simulator. From one beam voltage (the
// signal the simulated beam would give in the readout under test) it derives
// 128 strip currents with a Gaussian profile across the strips, one high
// current (HCC) and one high voltage, turns each into a 16-bit DAC code and
// hands the codes to the PRU firmware as serial command words for the five
// DAC chips, through the DAC area of the board's PRU shared RAM. The
// simulator's controller precomputes its DAC tables with the profile and
// scaling functions offered here.
//
// DAC area (bytes from the start of the shared RAM, little-endian words):
//   228   160 data code slots (a 16-bit code in the low half)
//   868   160 data command words, one per slot
//   1508  128 offset code slots (a chip offset register value)
//   2020  128 offset command words
//   2660  offset update byte, 1 once the offset command words are written
//   3308  offset-code mode byte: 1 while `use_dac_offset_code` is on
//   3416  data update byte, 1 once the data command words are written
// Slot s is channel s mod 32 of chip s div 32; slots 0 to 127 carry the
// strips (through `pin_mapping_mode`), 128 the HCC and 144 the high voltage.
// A command word is a 24-bit serial command: register in bits 23-22 (11 data,
// 10 offset), channel address 8 + s mod 32 in bits 21-16, the value in 15-0.
//
// Codes are limited to 0 ... 65535 before they are stored or written (a
// negative result or no number gives 0), so an output never wraps from full
// scale to near zero. A profile is never computed from a sigma that is not
// above 0 or from values that are not finite: such writes from outside are
// refused (the IO keeps its value, one "Error: " line), and a profile that
// cannot be normalised leaves the strips as they are.
//
// Every access to the DAC area first requires the parent to be an AM335X
// whose PRU shared RAM is mapped, and is skipped without a message
// otherwise; the stale flags are cleared all the same. Strip, HCC and HV
// commands are sent again every 5 s, offsets only when a register changes.
// When the PRU subsystem clears its shared RAM every command is sent again.
//
// Threads: the evaluation hook runs on the root's routine thread, change
// reactions on whichever thread sets an IO. No lock is taken: the words are
// single atomic stores, and each update byte is stored with release order
// after all command words of its table.

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/IOArray.h"
#include "core/SelectIO.h"
#include "devices/PinMappingIO.h"
#include "products/TORVAAnalogChannel.h"
#include "products/TORVAParam.h"

class TORVAAnalogOut : public Component {
 public:
  static constexpr std::size_t kStrips = 128;
  static constexpr std::uint32_t kDataCodes = 228;
  static constexpr std::uint32_t kDataCommands = 868;
  static constexpr std::uint32_t kOffsetCodes = 1508;
  static constexpr std::uint32_t kOffsetCommands = 2020;
  static constexpr std::uint32_t kOffsetUpdate = 2660;
  static constexpr std::uint32_t kOffsetCodeMode = 3308;
  static constexpr std::uint32_t kDataUpdate = 3416;
  static constexpr std::uint32_t kDataSlots = 160;
  static constexpr std::uint32_t kOffsetSlots = 128;
  static constexpr std::uint32_t kHighCurrentSlot = 128;
  static constexpr std::uint32_t kHighVoltageSlot = 144;
  static constexpr std::uint16_t kZeroVoltCode = 21844;
  static constexpr float kCodesPerVolt = 6553.6f;
  static constexpr std::chrono::duration<double> kRefreshPeriod{5.0};

  // The model's physical constants; the two amps-to-volts values are the
  // defaults of the resistances, the others seed the parameter block.
  struct ModelDefaults {
    float min_input_volts = -2.3f;
    float max_input_volts = 1.2f;
    float volts_to_gp_k0 = 0.2f;
    float volts_to_gp_k1 = 0.13f;
    float ic_k0 = 4.0126e-7f;
    float ic_k1 = 26.81f;
    float ic_k2 = -0.56f;
    float amps_to_volts_strip = 500000.0f;
    float amps_to_volts_hcc = 500000.0f;
    float rest_mass_of_proton_mev = 938.015f;
    int pitch_mm = 2;
    float position_k0 = 0.0f;
    float position_k1 = 4.4347e-5f;
    int nominal_hv = 1500;
    float energy_mev = 200.0f;
    float current_volts = 1.0f;
    float temperature = 50.0f;
    float pressure = 1000.0f;
    float high_voltage = 2000.0f;
  };

  explicit TORVAAnalogOut(const VTree& tree);
  ~TORVAAnalogOut() override;

  // --- conversions (single precision where the arguments are float) ----------------
  // The 128 normalised Gaussian weights of the strips; false (out untouched)
  // for a sigma not above 0, a mean or sigma that is no finite number, or
  // weights that all vanish.
  bool gaussianProfile(float mean, float sigma, std::vector<float>& out) const;
  // The strip DAC output in volts for a beam voltage at weight 1.
  float scaleToDac(float volts) const;
  // The beam current in amperes.
  float ampsFromVolts(float volts) const;
  // The HCC DAC output in volts.
  float scaleHighCurrentToDac(float volts) const;
  std::uint32_t highCurrentCode(float volts) const;
  // The strip codes of a profile; false (out untouched) as gaussianProfile.
  bool profileCodes(float mean, float sigma, float volts, std::vector<std::uint32_t>& out) const;
  // The code of the `hv` value.
  std::uint32_t highVoltageCode() const;

  // --- outputs ----------------------------------------------------------------------
  void updateGaussian(float mean, float sigma, float volts);
  void updateGaussianFromParams();
  void distributeUniform();
  void distributeCalibrationCurrent();
  void updateHighCurrent();
  void writeStripCodes();
  void writeOffsetCodes();
  void writeHighCurrentCode();
  void writeHighVoltageCode();
  void rebuildDataCommands();
  void rebuildOffsetCommands();
  void loadStripMapping();
  void zeroOutputs();
  void resetChannelCalibration();

  // --- pages ------------------------------------------------------------------------
  HTML& renderContentHTML(HTML& element) const override;
  virtual HTML& renderStripsHTML(HTML& element) const;
  virtual HTML& renderStripGridHTML(HTML& element) const;
  virtual HTML& renderCompactHTML(HTML& element) const;

  // Host memory of the shared RAM's byte 0, null unless the parent is an
  // AM335X whose shared RAM is mapped.
  std::uint8_t* dacArea() const;

  const ModelDefaults defaults;
  // The last time the data commands were sent again on the clock alone.
  std::chrono::steady_clock::time_point last_refresh;

  TORVAParam param;
  IO<std::uint16_t> k_binary_offset;
  IOArray<TORVAAnalogChannel, kStrips> strips;
  TORVAAnalogChannel hcc;
  TORVAAnalogChannel hv;
  AnalogIO amps_to_vols;
  AnalogIO strip_resistance;
  AnalogIO hcc_resistance;
  AnalogIO strip_peak_amplitude;
  AnalogIO beam_voltage;
  SelectIO beam_voltage_source;
  ButtonIO analog_in_mode;
  ButtonIO manual_mode;
  AnalogIO manual_beam_voltage;
  DigitalIO gaussian_stale;
  DigitalIO strip_command_stale;
  DigitalIO hcc_command_stale;
  DigitalIO hv_command_stale;
  DigitalIO offset_command_stale;
  AnalogIO calibration_current;
  DigitalIO use_dac_offset_code;
  PinMappingSelectIO pin_mapping_mode;
  DigitalIO swap_strip_cables;
  DigitalIO test_channels_enabled;

 private:
  // Refuses outside writes that the arithmetic cannot take: the IO gets its
  // last accepted value back.
  template <typename IOType, typename Accept>
  void guard(IOType& io, double initial, Accept accept, const char* rule);
  void initializationHook();
  void evaluationHook();
  void onOffsetCodeMode();
  void onSharedRAMCleared();
  // The strip's slot through the mapping; false outside the strip slots.
  bool stripSlot(std::size_t strip, std::uint32_t& slot) const;
  float codeOffset() const { return static_cast<float>(k_binary_offset.value.get()); }

  std::vector<Disconnector> foreign_;
};
