#pragma once
// A text state IO whose value is a colour the user picks from a palette in
// the browser. Unlike a plain state IO it is writable by default. The text is
// stored as given (a hexadecimal code from the picker, or a palette name as
// an owner's default). Owners compose it as a member.

#include <string>

#include "core/StateIO.h"

class ColorPickerIO : public StateIO<std::string> {
 public:
  explicit ColorPickerIO(const VTree& tree);
  ~ColorPickerIO() override;

  // The IO base's form group and inline input, not the state tag's.
  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderInlineHTML(HTML& element) const override;
  HTML& renderFormGroupHTML(HTML& element, StringView label) const override;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;
  // The colour picker's description carries no usage example.
  markdown::Document& describeExamples(markdown::Document& doc) const override;
  HTML& renderInputHTML(HTML& element) const override;
  using StateIO<std::string>::renderInputHTML;
};
