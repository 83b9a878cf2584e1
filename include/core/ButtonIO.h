#pragma once
// The command element: a boolean IO whose change to true is a press. A press
// fires EVENT_IO_PRESSED on the button and, unless `hold` is true, sets the
// value back to false, which fires EVENT_IO_RELEASED; all of it on the
// writer's thread before the writer's set returns. Owners subscribe to the
// pressed event. Pages group the previews of consecutive buttons in one row.
//
// confirm, delay and spinning do nothing on the server: the browser reads
// them from the "x-button" element (a confirmation dialog, how long it holds
// the value true, a spinning icon).
//
// The local display's button toggles the value on a click (a momentary
// button runs its press cycle, a hold button alternates held and released),
// but only while the IO is writable at the moment of the click.

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"

class ButtonIO : public DigitalIO {
 public:
  explicit ButtonIO(const VTree& tree);
  ~ButtonIO() override;

  // The "x-button" element, also as preview; the inline form is "minimal".
  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderInlineHTML(HTML& element) const override;
  HTML& renderInputHTML(HTML& element) const override;
  using DigitalIO::renderInputHTML;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;
  // A script that presses the button over HTTP.
  markdown::Document& describeExamples(markdown::Document& doc) const override;

  // A display button with the IO's icon (when set) and label in white.
  virtual LVO& renderButtonLVO(LVO& parent) const;

  // The text colour of the display button (white, fully opaque).
  static const std::uint32_t kTextColor;

  DigitalIO hold;
  DigitalIO confirm;
  AnalogIO delay;
  DigitalIO spinning;

 private:
  void onValueChanged();
};
