/*
 * Makes a key pair with OpenSSL, hands it out as PEM text and signs with it. The constructor
 * either ends with a key or throws, so the other methods use the key without checking it.
 */
#include "support/SigningKey.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace test {

// Owns the OpenSSL key. It is freed even when the constructor throws, since key_ is complete by
// then; freeing null does nothing.
struct SigningKey::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

SigningKey::SigningKey(const std::string& type) : key_(std::make_unique<Key>()) {
  if (type == "RSA") key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  else if (type == "EC") key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  else key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, type.c_str());
  if (key_->pkey == nullptr) throw std::runtime_error("no key of type " + type);
}

// Defined here because the unique_ptr can delete a Key only where the type is complete.
SigningKey::~SigningKey() = default;

std::string SigningKey::publicPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key_->pkey);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO, so they are copied before it is freed.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

std::string SigningKey::privatePem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key_->pkey, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

std::string SigningKey::sign(const std::string& data) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Ed25519 does its own hashing and takes no digest here.
  const EVP_MD* digest = EVP_PKEY_get_id(key_->pkey) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  std::size_t size = 0;
  std::string signature;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_DigestSignInit(context, nullptr, digest, nullptr, key_->pkey) == 1 &&
      EVP_DigestSign(context, nullptr, &size, bytes, data.size()) == 1) {
    // The first call gave only an upper bound; an EC signature can come out shorter, hence the
    // second resize.
    signature.resize(size);
    if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size, bytes, data.size()) == 1)
      signature.resize(size);
    else
      signature.clear();
  }
  EVP_MD_CTX_free(context);
  if (signature.empty()) throw std::runtime_error("signing failed");
  return signature;
}

}  // namespace test
