#pragma once
// The commit the program was built from, fixed at build time
// (cmake/BuildInfo.cmake); forty zeros and "unknown" for a build outside a
// git checkout.

#include <string>

namespace build_info {

extern const char* const commit_hash;
extern const char* const commit_author;
extern const char* const commit_email;
// The code-hosting service's commit URL with "{}" where the hash goes.
extern const char* const commit_url_template;

// The template with the hash in place of its "{}".
std::string commit_url();
// The host name of the template's URL ("" when it has none).
std::string commit_host();

}  // namespace build_info
