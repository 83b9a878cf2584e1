#pragma once
// A text IO for secrets, write-only: the browser input masks what is typed,
// and the value never leaves the process in the clear. The value field is a
// SecretField, so pages, live-data sessions, stores, files, the local display
// and descriptions all get the empty text in its place, whichever path they
// take. It is a string IO in every other respect (set from text or JSON, the
// set rule, the changed event), but not a StringIO: that class's link,
// download button and display label exist to show the text. Code that must
// check a password keeps only its stored form (password::stored_form, a
// salted PBKDF2 hash) and compares against that (matches), so the clear text
// need not be stored anywhere.

#include <string>

#include "core/FormInputField.h"
#include "core/IO.h"
#include "core/SecretField.h"
#include "std/StringView.h"

extern template class IO<std::string, FormInputField<SecretField>>;

// The value field is a secret that an owner may make an input of the login
// form (FormInputField::belongsTo); otherwise it is a plain SecretField.
class PasswordIO : public IO<std::string, FormInputField<SecretField>> {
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

  // True when the current text is the password of the stored form
  // (password::verify).
  bool matches(StringView stored) const;
};

// The one stored form of a password:
//   "pbkdf2-sha256$<iterations>$<salt in base64>$<hash in base64>"
// PBKDF2-HMAC-SHA256 of the text with a random 16-byte salt, 32 bytes of
// hash, standard base64 with padding. The iteration count travels with the
// form, so older forms stay checkable when the default grows.
namespace password {
constexpr int kDefaultIterations = 600000;
// The stored form of the text under a fresh salt; "" when the iterations are
// not positive or the hash cannot be made.
std::string stored_form(StringView text, int iterations = kDefaultIterations);
// The same under a given salt (raw bytes, not empty).
std::string stored_form(StringView text, StringView salt, int iterations);
// True when the text has the stored form's shape (the hash is not checked).
bool is_stored_form(StringView stored);
// True when the text hashes to the stored form's hash, compared in a time
// that does not depend on where they differ; false for a text not in the
// stored form.
bool verify(StringView stored, StringView text);
// 16 fresh random bytes from the system's generator.
std::string new_salt();
}  // namespace password
