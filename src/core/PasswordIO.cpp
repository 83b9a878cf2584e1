#include "core/PasswordIO.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>
#include <random>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "std/base64.h"

namespace {
NodeFactory::Registration<PasswordIO> password_io_registration("password_io");

// The string IO's defaults.
VTree password_defaults(const VTree& tree) { return VTree().set("icon", "citation").merge(tree); }
}  // namespace

PasswordIO::PasswordIO(const VTree& tree) : IO<std::string, FormInputField<SecretField>>(password_defaults(tree)) {}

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
  IO<std::string, FormInputField<SecretField>>::renderFieldAttributes(element);
  if (element.attribute(value.getName())) element.setAttribute(value.getName(), "");
  return element;
}

bool PasswordIO::matches(StringView stored) const {
  // The text is compared where it lives; no copy outlives the check.
  return value.read([&stored](const std::string& text) { return password::verify(stored, text); });
}

namespace {

constexpr char kPasswordScheme[] = "pbkdf2-sha256";
constexpr std::size_t kPasswordHashBytes = 32;

struct PasswordParts {
  int iterations = 0;
  std::string salt;
  std::string hash;
};

// The parts of a stored form; false when it has not the shape.
bool split_stored_password(StringView stored, PasswordParts& parts) {
  StringView rest = stored;
  StringView fields[4];
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = i < 3 ? rest.find('$') : StringView::npos;
    if (i < 3 && end == StringView::npos) return false;
    fields[i] = rest.substr(0, end);
    if (i < 3) rest = rest.substr(end + 1);
  }
  if (fields[0] != StringView(kPasswordScheme) || fields[3].find('$') != StringView::npos) return false;
  long long iterations = 0;
  if (fields[1].empty() || fields[1].size() > 10) return false;
  for (char c : fields[1]) {
    if (c < '0' || c > '9') return false;
    iterations = iterations * 10 + (c - '0');
  }
  if (iterations < 1 || iterations > std::numeric_limits<int>::max()) return false;
  parts.iterations = static_cast<int>(iterations);
  return base64::decode(fields[2], parts.salt) && !parts.salt.empty() && base64::decode(fields[3], parts.hash) &&
         !parts.hash.empty();
}

bool pbkdf2_sha256(StringView text, StringView salt, int iterations, std::string& hash) {
  return PKCS5_PBKDF2_HMAC(text.data(), static_cast<int>(text.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                           iterations, EVP_sha256(), static_cast<int>(hash.size()),
                           reinterpret_cast<unsigned char*>(hash.data())) == 1;
}

}  // namespace

std::string password::stored_form(StringView text, int iterations) { return stored_form(text, new_salt(), iterations); }

std::string password::stored_form(StringView text, StringView salt, int iterations) {
  if (iterations < 1 || salt.empty()) return std::string();
  std::string hash(kPasswordHashBytes, '\0');
  if (!pbkdf2_sha256(text, salt, iterations, hash)) return std::string();
  std::string stored = kPasswordScheme;
  stored += '$';
  stored += std::to_string(iterations);
  stored += '$';
  stored += base64::encode(salt);
  stored += '$';
  stored += base64::encode(hash);
  OPENSSL_cleanse(hash.data(), hash.size());
  return stored;
}

bool password::is_stored_form(StringView stored) {
  PasswordParts parts;
  return split_stored_password(stored, parts);
}

bool password::verify(StringView stored, StringView text) {
  PasswordParts parts;
  if (!split_stored_password(stored, parts)) return false;
  std::string hash(parts.hash.size(), '\0');
  if (!pbkdf2_sha256(text, parts.salt, parts.iterations, hash)) return false;
  const bool equal = CRYPTO_memcmp(hash.data(), parts.hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(hash.data(), hash.size());
  return equal;
}

std::string password::new_salt() {
  std::string salt(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) {
    // The generator of the system, should OpenSSL's be unseeded.
    std::random_device device("default");
    for (char& byte : salt) byte = static_cast<char>(device());
  }
  return salt;
}
