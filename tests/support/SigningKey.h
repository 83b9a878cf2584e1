#pragma once
// A fresh key pair for tests of signed files: the public half as PEM, and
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
  std::string sign(const std::string& data) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

}  // namespace test
