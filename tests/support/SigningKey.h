#pragma once
// A fresh key pair for tests of signed files and tokens: both halves as PEM, and
// signatures made as the device's vendor makes them (SHA-256 for RSA and EC
// keys, the bytes themselves for Ed25519).

#include <memory>
#include <string>

namespace test {

class SigningKey {
 public:
  // "ED25519", "RSA" (2048 bits) or "EC" (P-256).
  explicit SigningKey(const std::string& type = "ED25519");
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  std::string publicPem() const;
  // The private half as unencrypted PKCS#8 PEM, for key files that the code
  // under test signs with; made at run time, never committed.
  std::string privatePem() const;
  std::string sign(const std::string& data) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

}  // namespace test
