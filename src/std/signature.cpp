/*
 * Signs and verifies data with OpenSSL, using keys given as PEM text. verify_file checks a file
 * against a separate signature file, while the RSA functions work on data in memory and can also
 * derive a public key from a private one. Both verification paths end in verify_with, where the
 * key's type decides the digest. Failures come back as false or an empty string, with the reason
 * in the log or in the caller's error text.
 */
#include "std/signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

#include "std/filesystem.h"
#include "std/logging.h"

namespace signature {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Reports the oldest queued error and drops the rest, so that a later failure is not explained by
// a stale entry.
std::string openssl_error() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no detail";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The BIO reads the caller's bytes in place, so pem must outlive it.
Bio memory_bio(StringView pem) { return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))); }

Key read_public_key(StringView pem) {
  Bio bio = memory_bio(pem);
  if (!bio) return nullptr;
  return Key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

// No password callback: an encrypted key is not read (OpenSSL would
// otherwise prompt on the terminal).
int no_key_password(char*, int, int, void*) { return 0; }

Key read_rsa_private_key(StringView pem, std::string& error) {
  Bio bio = memory_bio(pem);
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_key_password, nullptr) : nullptr);
  if (!key) {
    // The reason only: OpenSSL's text names the failing step, never key bytes.
    error = "Private key is not readable: " + openssl_error();
    return nullptr;
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    error = "Private key is not an RSA key";
    return nullptr;
  }
  return key;
}

// Ed25519 signs the message itself and takes no digest; RSA keys verify with
// PKCS#1 v1.5 padding, the default that `openssl dgst -sign` uses too.
bool verify_with(EVP_PKEY* key, StringView data, StringView signature, std::string& error) {
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  // A null digest tells OpenSSL that the algorithm brings its own hashing, as Ed25519 requires.
  const EVP_MD* digest = EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  EVP_PKEY_CTX* key_context = nullptr;
  // The order matters: the init call fills key_context, which the padding call then needs. That
  // pointer belongs to context and is not freed separately.
  if (!context || EVP_DigestVerifyInit(context.get(), &key_context, digest, nullptr, key) != 1 ||
      (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
       EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1)) {
    error = "Signature check could not start: " + openssl_error();
    return false;
  }
  // The one-shot call takes the whole message at once; Ed25519 has no piecewise update.
  int result = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                signature.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Only 1 means a match. 0 is a mismatch and a negative value an error, and both are refused.
  if (result != 1) {
    ERR_clear_error();
    error = "Signature does not match";
    return false;
  }
  return true;
}

}  // namespace

bool verify_file(const std::string& path, const std::string& signature_path, const std::string& public_key_path) {
  std::string pem, signature, content;
  if (!filesystem::read_file(public_key_path, pem)) {
    LOG("Error: ", "No public key to check signatures with '", public_key_path, "'");
    return false;
  }
  // An empty signature file is treated like a missing one. The content is used as raw bytes, with
  // no hex or base64 decoding.
  if (!filesystem::read_file(signature_path, signature) || signature.empty()) {
    LOG("Error: ", "No signature '", signature_path, "'");
    return false;
  }
  if (!filesystem::read_file(path, content)) {
    LOG("Error: ", "Failed to read signed file '", path, "'");
    return false;
  }
  auto key = read_public_key(pem);
  if (!key) {
    LOG("Error: ", "Unusable public key '", public_key_path, "': ", openssl_error());
    return false;
  }
  std::string error;
  if (!verify_with(key.get(), content, signature, error)) {
    LOG("Error: ", error, " '", path, "'");
    return false;
  }
  return true;
}

std::string rsa_public_key(StringView private_pem, std::string& error) {
  Key key = read_rsa_private_key(private_pem, error);
  if (!key) return std::string();
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) {
    error = "Public key could not be written: " + openssl_error();
    return std::string();
  }
  char* data = nullptr;
  // data points into the BIO's own memory, so the text is copied out before bio is destroyed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

bool sign_rsa_sha256(StringView private_pem, StringView data, std::string& signature, std::string& error) {
  Key key = read_rsa_private_key(private_pem, error);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  EVP_PKEY_CTX* key_context = nullptr;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t size = 0;
  if (!context || EVP_DigestSignInit(context.get(), &key_context, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, bytes, data.size()) != 1) {
    error = "Signing could not start: " + openssl_error();
    return false;
  }
  signature.resize(size);
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes, data.size()) !=
      1) {
    // Cleared so that the caller is not left with a buffer of filler bytes.
    signature.clear();
    error = "Signing failed: " + openssl_error();
    return false;
  }
  // The second call stores the length actually written in size, which may be below the maximum
  // asked for first.
  signature.resize(size);
  return true;
}

bool verify_rsa_sha256(StringView public_pem, StringView data, StringView signature, std::string& error) {
  Key key = read_public_key(public_pem);
  if (!key) {
    error = "Public key is not readable: " + openssl_error();
    return false;
  }
  // verify_with would also accept other key types, such as Ed25519, so the restriction to RSA has
  // to be made here.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    error = "Public key is not an RSA key";
    return false;
  }
  return verify_with(key.get(), data, signature, error);
}

}  // namespace signature
