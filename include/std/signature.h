#pragma once
// Detached signatures: whether a file is exactly what the holder of a private
// key signed. The device installs firmware only when its signature verifies
// against the public key it was provisioned with, so that an archive that
// was altered or made by someone else never replaces the program.
//
// Keys are PEM public keys ("-----BEGIN PUBLIC KEY-----"). RSA and EC
// signatures are over the SHA-256 digest of the file, as
// `openssl dgst -sha256 -sign key.pem -out file.sig file` makes them; Ed25519
// signatures are over the file's bytes, as `openssl pkeyutl -sign -rawin`
// makes them. The signature file holds the raw signature bytes.

#include <string>

namespace signature {

// True when the signature verifies; a missing or unreadable file, key or
// signature, or a signature that does not match, is logged and gives false.
bool verify_file(const std::string& path, const std::string& signature_path, const std::string& public_key_path);

}  // namespace signature
