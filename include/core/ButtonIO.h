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

  DigitalIO hold;
  DigitalIO confirm;
  AnalogIO delay;
  DigitalIO spinning;

 private:
  void onValueChanged();
};
