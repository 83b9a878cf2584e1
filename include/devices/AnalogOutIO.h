#pragma once
// One channel of a digital-to-analog converter: the value is the commanded
// output voltage, limited to [lower_limit, upper_limit], turned into a 16-bit
// converter code with the channel's calibration and handed to the PRU
// firmware in the channel's block of PRU shared memory, with 1 in the first
// byte of the converter's update word whenever the code changes. The firmware
// limits the slew rate and writes back the code it output, which the channel
// shows as "readback".
//
// The value is set by the user ("manual"), by "output_expression" at every
// output update of the owning converter ("expression"), or by the process
// control system ("process_control"); in the last two it is read-only for
// users. The owning converter component binds the channel to its block each
// time the PRU shared RAM is cleared and fires the channel's events 44
// (refresh the readback) and 46 (output update).
//
// Words shared with the firmware are read and written through
// std::atomic_ref; one mutex per channel makes each block write (the code
// with its update byte, the slew fields) and each readback read indivisible.
// A channel that is never bound is a plain IO and writes nothing.

#include <cstdint>
#include <mutex>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/ExpressionIO.h"
#include "core/ReferenceIO.h"
#include "core/SelectIO.h"
#include "pru/PackedIO.h"

// A channel's block in PRU shared RAM: four little-endian 32-bit words.
struct PRUAnalogOutIO {
  std::uint32_t slewEnable;    // channel: 1 while slew limiting is on
  std::uint32_t code;          // channel: low 16 bits, the code to output
  std::uint32_t readbackCode;  // firmware: low 16 bits, the code output
  std::uint32_t slewStep;      // channel: low 16 bits, codes per conversion
};
static_assert(sizeof(PRUAnalogOutIO) == 16);

class AnalogOutIO : public AnalogIO {
 public:
  explicit AnalogOutIO(const VTree& tree);
  ~AnalogOutIO() override;

  // The code of a voltage, as the 16-bit pattern of a signed code.
  virtual std::int16_t voltageToCode(double volts) const;
  // Sets readback from the block's readbackCode; nothing while unbound.
  virtual void updateReadback();
  virtual HTML& renderSettingsHTML(HTML& element) const;
  virtual HTML& renderCalibrationHTML(HTML& element) const;

  // Moves the channel to the block and update word (both in PRU shared RAM),
  // subscribes its reactions the first time, and writes its whole state.
  void bindSharedMemoryHooks(PRUAnalogOutIO* block, PackedIO* update);
  bool isBound() const { return bound_; }

  // Limits the value, then stores its code (and 1 in the update byte) when
  // the code changed.
  void writeCode();
  // Clamps both limits to [-10, +10] V.
  void clampLimits();
  void writeSlewStep();
  // clampLimits, writeCode, writeSlewStep, updateReadback.
  void syncSharedMemory();

  // --- renderings -----------------------------------------------------------------
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using AnalogIO::renderSummaryHTML;
  // The readback, the channel's own input and the reset button in one group.
  HTML& renderInputHTML(HTML& element) const override;
  using AnalogIO::renderInputHTML;

 protected:
  void started() override;
  // The readback code (low 16 bits) under the mutex; false while unbound.
  bool readReadbackCode(std::uint16_t& code);

 private:
  void applyOutputMode(bool force_zero);
  void outputUpdate();

  bool bound_ = false;
  PackedIO* update_ = nullptr;
  PRUAnalogOutIO* block_ = nullptr;
  std::mutex mutex_;

 public:
  ReferenceIO<double> conversion_frequency_ref;
  ButtonIO reset_button;
  AnalogIO readback;
  SelectIO output_mode;
  ButtonIO manual;
  ButtonIO expression;
  ButtonIO process_control;
  DigitalIO slew_control_enable;
  AnalogIO slew_rate;
  AnalogIO upper_limit;
  AnalogIO lower_limit;
  ExpressionIO output_expression;
  AnalogIO raw_gain;
  AnalogIO calibration_offset;
  AnalogIO calibration_gain;
};
