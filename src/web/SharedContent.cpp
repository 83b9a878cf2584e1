#include "web/SharedContent.h"

#include "std/gzip.h"

const std::string* SharedContent::packed() const {
  std::call_once(packing_, [this] { packedWell_ = gzip::compress(bytes, packed_); });
  return packedWell_ ? &packed_ : nullptr;
}
