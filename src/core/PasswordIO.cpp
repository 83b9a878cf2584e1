#include "core/PasswordIO.h"

#include <random>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "std/sha256.h"

namespace {
NodeFactory::Registration<PasswordIO> registration("password_io");
}  // namespace

PasswordIO::PasswordIO(const VTree& tree) : StringIO(tree) {}

PasswordIO::~PasswordIO() = default;

HTML& PasswordIO::renderInputHTML(HTML& element, bool readonly) const {
  HTML& input = StringIO::renderInputHTML(element, readonly);
  input.setAttribute("type", "password");
  if (placeholder.hasText()) input.setAttribute("placeholder", placeholder.get());
  return input;
}

HTML& PasswordIO::renderFieldAttributes(HTML& element) const {
  StringIO::renderFieldAttributes(element);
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
