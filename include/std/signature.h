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
//
// Login tokens use the same check with RSA keys held as PEM texts, and are
// made here too: RSASSA-PKCS1-v1_5 over SHA-256 with an unencrypted PEM
// private key ("-----BEGIN PRIVATE KEY-----" or "-----BEGIN RSA PRIVATE
// KEY-----"). Keys never appear in a log line or an error text.

#include <string>

#include "std/StringView.h"

namespace signature {

// True when the signature verifies; a missing or unreadable file, key or
// signature, or a signature that does not match, is logged and gives false.
bool verify_file(const std::string& path, const std::string& signature_path, const std::string& public_key_path);

// The PEM public key ("-----BEGIN PUBLIC KEY-----") of an RSA private key;
// "" with the reason in `error` when the text holds no RSA private key.
std::string rsa_public_key(StringView private_pem, std::string& error);

// The RSASSA-PKCS1-v1_5 signature over SHA-256 of the data, raw bytes; false
// with the reason in `error` when the text holds no RSA private key or the
// signing fails.
bool sign_rsa_sha256(StringView private_pem, StringView data, std::string& signature, std::string& error);

// True when the signature is the RSASSA-PKCS1-v1_5 signature over SHA-256 of
// the data under the PEM public key (an RSA key: another kind is refused);
// false with the reason in `error`.
bool verify_rsa_sha256(StringView public_pem, StringView data, StringView signature, std::string& error);

}  // namespace signature
