#pragma once
// The IO of one boolean value: enable switches, relay and valve commands,
// states of inputs and outputs, flags of controllers and interlocks.
//
// Pages show it as an "x-digital" element (the browser's on/off control), as
// an icon or a coloured image on overview pages; the local display shows it
// as a checkbox or as a read-only red/green indicator.
//
// Unset, it is neither true nor false: isTrue and isFalse both answer false
// until a configuration, a store, a writer or an operation gives it a value.
//
// Delayed pulses. pulseDelay sets the level now and its inverse after the
// delay, on the pulse timer's own thread (core/PulseTimer.h), so that neither
// a busy nor a paused context keeps an output on. The timer holds only a
// shared guard: the destructor clears the guard (waiting for a reset under
// way), so a reset due after the IO is gone writes nothing. A subclass whose
// change subscribers use its own members calls cancelPulses first in its
// destructor.
//
// Threads: toggle, pulse and the checkbox write run on the caller's thread
// (the checkbox on the display's); a delayed reset runs on "pulse_timer" and
// calls the change subscribers there.

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/IO.h"
#include "std/StringView.h"

class DigitalIO : public IO<bool> {
 public:
  explicit DigitalIO(const VTree& tree);
  ~DigitalIO() override;

  // --- renderings -------------------------------------------------------------
  HTML& renderInlineHTML(HTML& element) const override;
  // The inline input; a non-empty label becomes its "label" attribute.
  HTML& renderFormGroupHTML(HTML& element, StringView label) const override;
  using IOBase::renderInputHTML;
  // An "x-digital" element with the field attributes and an empty label.
  HTML& renderInputHTML(HTML& element) const override;
  HTML& renderIconHTML(HTML& element) const;
  HTML& renderImageHTML(HTML& element, StringView source) const;
  HTML& renderLabeledImageHTML(HTML& element, StringView source) const;

  // --- value tests --------------------------------------------------------------
  virtual bool isFalse() const;
  virtual bool isTrue() const;
  // isTrue (isFalse) and the value is at least `duration_ns` old.
  bool isTrueFor(const std::uint64_t& duration_ns) const;
  bool isFalseFor(const std::uint64_t& duration_ns) const;

  // --- operations ---------------------------------------------------------------
  // Inverts the value; always a change, so always notified.
  void toggle();
  // Publishes the level and then its inverse, both notified, also when the
  // value already was the level.
  void pulse(bool level);
  // Publishes the level now and its inverse after `delay_ms` (none when the
  // delay read as a signed number is not above zero); returns at once. Each
  // call arms its own reset.
  void pulseDelay(const std::uint64_t& delay_ms, bool level);

  // --- local display --------------------------------------------------------------
  // A checkbox that writes the value while the IO is writable.
  virtual LVO& renderCheckboxLVO(LVO& parent) const;
  // Read-only indicators: green when checked, red otherwise.
  virtual LVO& renderIndicatorLVO(LVO& parent) const;
  virtual LVO& renderInvertedIndicatorLVO(LVO& parent) const;

  // The indicator's colours (red for off, green for on).
  static const std::uint32_t kIndicatorOffColor;
  static const std::uint32_t kIndicatorOnColor;

 protected:
  // Delayed resets still pending write nothing from now on; waits for one
  // under way on another thread.
  void cancelPulses();

 private:
  struct PulseGuard {
    std::recursive_mutex mutex;
    DigitalIO* io = nullptr;
  };

  LVO& renderIndicator(LVO& parent, bool inverted) const;

  std::shared_ptr<PulseGuard> pulseGuard_;
};
