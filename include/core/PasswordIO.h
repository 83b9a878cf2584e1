#pragma once
// A text IO for secrets: the browser input masks what is typed, and the
// value never leaves the device through a page. Code that must check a
// password keeps only a salted digest of it and compares against that
// (saltedDigest and matches), so the clear text need not be stored anywhere.

#include <string>

#include "core/StringIO.h"
#include "std/StringView.h"

class PasswordIO : public StringIO {
 public:
  explicit PasswordIO(const VTree& tree);
  ~PasswordIO() override;

  // The plain "x-input" with "type" "password" and, when set and not empty,
  // the "placeholder".
  HTML& renderInputHTML(HTML& element, bool readonly) const override;
  using StringIO::renderInputHTML;
  // The field attributes with the value blanked, for every element the IO
  // renders: a page never carries the secret.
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
