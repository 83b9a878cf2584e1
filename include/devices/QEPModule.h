#pragma once
// One enhanced quadrature encoder pulse module (eQEP) of the AM335x. The
// encoder settings are IOs (read-only but for the two enables, so they come
// from the configuration); once the block is mapped (event 1) the module
// programs the eQEP from them, fires event 13 (ready) and rewrites the
// registers on every later change. Other parts read the position counter
// with readPosition. A failed register write logs one line and the
// sequence goes on.

#include <cstdint>
#include <string>

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "devices/RegisterComponent.h"

class QEPModule : public RegisterComponent {
 public:
  static constexpr Events EVENT_READY = Events(13);
  static constexpr std::uint32_t QPOSCNT = 0x00, QPOSMAX = 0x08, QUTMR = 0x1C, QUPRD = 0x20, QDECCTL = 0x28,
                                 QEPCTL = 0x2A, QCAPCTL = 0x2C, QEINT = 0x30, QCLR = 0x34;

  explicit QEPModule(const VTree& tree);
  ~QEPModule() override;

  // QPOSCNT; false (the argument untouched) while unmapped.
  bool readPosition(std::int32_t& position) const;

  void writeDecoderControl();
  void writeControl();
  void writeMaxPosition();
  void clearPosition();
  void writeCaptureControl();
  void writeCaptureEnable();
  void clearFlags();
  void writeInterruptEnable();
  void writeUnitPeriod();
  void writeAll();
  void logError(int line, const std::string& path, const char* text) const;

  std::uint16_t decoderControl() const;
  std::uint16_t controlWord() const;

  IO<unsigned int> max_counter;
  DigitalIO capture_enable;
  IO<unsigned char> input_mode;
  IO<unsigned char> resolution;
  IO<unsigned char> reset_mode;
  IO<unsigned char> prescaler;
  IO<unsigned int> unit_period;
  IO<unsigned short> interupt_enable;
  DigitalIO unit_timer_enable;
  IO<unsigned char> capture_latch_mode;

 private:
  void onMapped();
  // One read of QCAPCTL (0 while unmapped) and one 16-bit write of it changed.
  void changeCaptureControl(std::uint16_t keep, std::uint16_t add, int line);
};
