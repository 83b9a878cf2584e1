#pragma once
// Login tokens: JSON Web Tokens in the compact form (three base64url parts
// without padding, joined by "."), signed with RS256 (RSASSA-PKCS1-v1_5 over
// SHA-256, std/signature.h). Only RS256 is made or accepted: a token whose
// header names another algorithm ("none", "HS256", ...) is refused before
// its signature is looked at, so a public key can never serve as an HMAC
// secret and an unsigned token never passes.
//
// Claims go in and come out as the text of a JSON object, so that callers
// need not include a JSON library.

#include <cstdint>
#include <string>

#include "std/StringView.h"

namespace jwt {

// The token of the claims (a JSON object's text) under the header
// {"alg":"RS256","typ":"JWT"}; false with the reason in `error` when the
// claims are no JSON object or the key cannot sign.
bool sign_rs256(StringView claims_json, StringView private_pem, std::string& token, std::string& error);

// Checks the token: three parts, a header with "alg" "RS256", a signature
// over the first two parts under the public key, claims that form a JSON
// object, and the time claims against `now_s` (seconds since the epoch):
// "exp" must be present and lie after it, "nbf" and "iat" not after it; a
// time claim that is present must be a number. On success `claims_json` holds the claims'
// text; otherwise false with the reason in `error`.
bool verify_rs256(StringView token, StringView public_pem, std::int64_t now_s, std::string& claims_json,
                  std::string& error);

}  // namespace jwt
