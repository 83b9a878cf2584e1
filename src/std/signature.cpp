#include "std/signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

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

std::string openssl_error() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no detail";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::unique_ptr<EVP_PKEY, KeyFree> read_public_key(const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return std::unique_ptr<EVP_PKEY, KeyFree>(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace

bool verify_file(const std::string& path, const std::string& signature_path, const std::string& public_key_path) {
  std::string pem, signature, content;
  if (!filesystem::read_file(public_key_path, pem)) {
    LOG("Error: ", "No public key to check signatures with '", public_key_path, "'");
    return false;
  }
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
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  // Ed25519 signs the message itself and takes no digest.
  const EVP_MD* digest = EVP_PKEY_get_id(key.get()) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) != 1) {
    LOG("Error: ", "Signature check could not start: ", openssl_error());
    return false;
  }
  int result = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                signature.size(), reinterpret_cast<const unsigned char*>(content.data()),
                                content.size());
  if (result != 1) {
    ERR_clear_error();
    LOG("Error: ", "Signature does not match '", path, "'");
    return false;
  }
  return true;
}

}  // namespace signature
