#pragma once
// The IO of one text value: names, serial numbers, file paths, messages,
// readings written as text, expression texts.
//
// Beside the IO's own input it renders as a link to its value (a text that
// is a link, or a text to download), and on the local display as a label
// that follows the text. Comparisons without case and a fresh random
// identifier as value are for owners that match names or mint ids.
//
// Threads: the value field guards the text (core/Field.h); the operations
// here read it through the field. The label of renderValueLabelLVO is updated
// by the display's thread when the value moved.

#include <string>

#include "core/IO.h"
#include "std/StringView.h"

class StringIO : public IO<std::string> {
 public:
  explicit StringIO(const VTree& tree);
  ~StringIO() override;

  // --- renderings -------------------------------------------------------------
  // An "x-io-link" element with the field attributes that opens in a new tab.
  virtual HTML& renderLink(HTML& element) const;
  // The link, as a button that downloads the text.
  virtual HTML& renderDownloadButton(HTML& element) const;
  // A label showing the text, following its changes.
  virtual LVO& renderValueLabelLVO(LVO& parent) const;

  // --- text operations ----------------------------------------------------------
  // Unset, or set to the empty text.
  bool isEmpty() const;
  // The characters of the text without the field's lock: only for the thread
  // that writes the value, and valid until its next write.
  const char* data() const { return value.ownerValue().c_str(); }
  // ASCII letters lower-cased; every other byte as it is.
  std::string lowerCase() const;
  // Same length and the same bytes once ASCII letters are lower-cased.
  bool equalsIgnoreCase(StringView text) const;
  bool differsIgnoreCase(StringView text) const { return !equalsIgnoreCase(text); }
  // A new random version-4 UUID as value (set rule: stamped and notified).
  void setRandomUUID();
};
