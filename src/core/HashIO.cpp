/*
 * Holds a SHA-256 digest as hexadecimal text, in a string field marked read-only by default. The
 * digest is taken from a given text or a file, and only the digest is stored.
 */
#include "core/HashIO.h"

#include "core/NodeFactory.h"
#include "std/sha256.h"

namespace {
NodeFactory::Registration<HashIO> hash_io_registration("hash_io");

VTree hash_defaults(const VTree& tree) {
  return VTree().set("icon", "array-string").set("readonly", "true").merge(tree);
}
}  // namespace

HashIO::HashIO(const VTree& tree) : StringIO(hash_defaults(tree)) {}

HashIO::~HashIO() = default;

void HashIO::setDigestOf(StringView text) { value.set(sha256_hex(std::string_view(text.data(), text.size()))); }

void HashIO::setDigestOfFile(const std::string& path) { value.set(sha256_file_hex(path)); }
