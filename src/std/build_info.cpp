#include "std/build_info.h"

namespace build_info {

std::string commit_url() {
  std::string url = commit_url_template;
  const std::size_t at = url.find("{}");
  if (at != std::string::npos) url.replace(at, 2, commit_hash);
  return url;
}

std::string commit_host() {
  const std::string url = commit_url_template;
  std::size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  const std::size_t end = url.find_first_of("/:", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace build_info
