#include "std/jwt.h"

#include <nlohmann/json.hpp>

#include "std/base64.h"
#include "std/signature.h"

namespace jwt {

namespace {

constexpr base64::Alphabet jwt_url = base64::Alphabet::Url;

// The JSON object of a base64url part, or a discarded value.
nlohmann::json jwt_part_object(StringView part) {
  std::string text;
  if (!base64::decode(part, text, jwt_url)) return nlohmann::json(nlohmann::json::value_t::discarded);
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return nlohmann::json(nlohmann::json::value_t::discarded);
  return value;
}

// False with the reason when a present time claim is no number or fails,
// and when the expiry is missing: a token without one would stay good for
// ever once it leaked.
bool jwt_time_claims_hold(const nlohmann::json& claims, std::int64_t now_s, std::string& error) {
  if (!claims.contains("exp")) {
    error = "Token has no \"exp\" claim";
    return false;
  }
  const struct {
    const char* name;
    bool must_be_after_now;
    const char* failure;
  } rules[] = {{"exp", true, "Token has expired"},
               {"nbf", false, "Token is not valid yet"},
               {"iat", false, "Token was issued in the future"}};
  for (const auto& rule : rules) {
    auto it = claims.find(rule.name);
    if (it == claims.end()) continue;
    if (!it->is_number()) {
      error = std::string("Token claim \"") + rule.name + "\" is not a number";
      return false;
    }
    const double when = it->get<double>();
    const double now = static_cast<double>(now_s);
    if (rule.must_be_after_now ? !(now < when) : !(when <= now)) {
      error = rule.failure;
      return false;
    }
  }
  return true;
}

}  // namespace

bool sign_rs256(StringView claims_json, StringView private_pem, std::string& token, std::string& error) {
  nlohmann::json claims = nlohmann::json::parse(claims_json.begin(), claims_json.end(), nullptr, false);
  if (!claims.is_object()) {
    error = "Token claims are not a JSON object";
    return false;
  }
  const nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  std::string signed_part = base64::encode(header.dump(), jwt_url);
  signed_part += '.';
  signed_part += base64::encode(claims.dump(), jwt_url);
  std::string signature;
  if (!signature::sign_rsa_sha256(private_pem, signed_part, signature, error)) return false;
  token = std::move(signed_part);
  token += '.';
  token += base64::encode(signature, jwt_url);
  return true;
}

bool verify_rs256(StringView token, StringView public_pem, std::int64_t now_s, std::string& claims_json,
                  std::string& error) {
  const std::size_t first = token.find('.');
  const std::size_t second = first == StringView::npos ? StringView::npos : token.find('.', first + 1);
  if (second == StringView::npos || token.find('.', second + 1) != StringView::npos) {
    error = "Token does not have three parts";
    return false;
  }
  const nlohmann::json header = jwt_part_object(token.substr(0, first));
  if (header.is_discarded()) {
    error = "Token header is not a JSON object";
    return false;
  }
  auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "RS256") {
    error = "Token algorithm is not RS256";
    return false;
  }
  std::string signature;
  if (!base64::decode(token.substr(second + 1), signature, jwt_url) || signature.empty()) {
    error = "Token signature is not base64url";
    return false;
  }
  if (!signature::verify_rsa_sha256(public_pem, token.substr(0, second), signature, error)) return false;
  const nlohmann::json claims = jwt_part_object(token.substr(first + 1, second - first - 1));
  if (claims.is_discarded()) {
    error = "Token claims are not a JSON object";
    return false;
  }
  if (!jwt_time_claims_hold(claims, now_s, error)) return false;
  claims_json = claims.dump();
  return true;
}

}  // namespace jwt
