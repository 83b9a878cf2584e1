#pragma once
// A text IO for secrets, write-only: the browser input masks what is typed,
// and the value never leaves the process in the clear. The value field is a
// SecretField, so pages, live-data sessions, stores, files, the local display
// and descriptions all get the empty text in its place, whichever path they
// take. It is a string IO in every other respect (set from text or JSON, the
// set rule, the changed event), but not a StringIO: that class's link,
// download button and display label exist to show the text. Code that must
// check a password keeps only a salted digest of it and compares against that
// (saltedDigest and matches), so the clear text need not be stored anywhere.

#include <string>

#include "core/IO.h"
#include "core/SecretField.h"
#include "std/StringView.h"

extern template class IO<std::string, SecretField>;

class PasswordIO : public IO<std::string, SecretField> {
 public:
  explicit PasswordIO(const VTree& tree);
  ~PasswordIO() override;

  // The plain "x-input" with "type" "password" and, only when set and not
  // empty, the "placeholder".
  HTML& renderInputHTML(HTML& element, bool readonly) const override;
  using IOBase::renderInputHTML;
  // The field attributes with the value blanked, for every element the IO
  // renders. The value field already writes nothing; this keeps pages free of
  // the secret should that field ever be swapped.
  HTML& renderFieldAttributes(HTML& element) const override;

  // SHA-256 of salt followed by the current text, as lower-case hex.
  std::string saltedDigest(StringView salt) const;
  // True when the current text, salted, gives the digest (compared in a time
  // that does not depend on where the texts differ).
  bool matches(StringView salt, StringView digest) const;
};

namespace password {
// SHA-256 of salt followed by text, as 64 lower-case hexadecimal digits.
std::string salted_digest(StringView salt, StringView text);
// A fresh random salt of 32 hexadecimal digits.
std::string new_salt();
// Equality of two digests without an early exit.
bool digests_equal(StringView a, StringView b);
}  // namespace password
