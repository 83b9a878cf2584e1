#include "core/PasswordIO.h"

#include <random>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "std/sha256.h"

namespace {
NodeFactory::Registration<PasswordIO> password_io_registration("password_io");

// The string IO's defaults.
VTree password_defaults(const VTree& tree) { return VTree().set("icon", "citation").merge(tree); }
}  // namespace

PasswordIO::PasswordIO(const VTree& tree) : IO<std::string, SecretField>(password_defaults(tree)) {}

PasswordIO::~PasswordIO() = default;

HTML& PasswordIO::renderInputHTML(HTML& element, bool readonly) const {
  HTML& input = IOBase::renderInputHTML(element, readonly);
  input.setAttribute("type", "password");
  // The field attributes carry a set placeholder even when it is empty; an
  // empty one would still draw as a (blank) hint.
  if (placeholder.hasText())
    input.setAttribute("placeholder", placeholder.get());
  else
    input.removeAttribute("placeholder");
  return input;
}

HTML& PasswordIO::renderFieldAttributes(HTML& element) const {
  IO<std::string, SecretField>::renderFieldAttributes(element);
  if (element.attribute(value.getName())) element.setAttribute(value.getName(), "");
  return element;
}

std::string PasswordIO::saltedDigest(StringView salt) const {
  return password::salted_digest(salt, value.get());
}

bool PasswordIO::matches(StringView salt, StringView digest) const {
  return password::digests_equal(saltedDigest(salt), digest);
}

std::string password::salted_digest(StringView salt, StringView text) {
  std::string input(salt.data(), salt.size());
  input.append(text.data(), text.size());
  return sha256_hex(input);
}

std::string password::new_salt() {
  std::random_device device("default");
  unsigned char bytes[16];
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
  return hex_encode(bytes, sizeof bytes);
}

bool password::digests_equal(StringView a, StringView b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a.data()[i] ^ b.data()[i]);
  return difference == 0;
}
