/*
 * Builds tar archives in memory as strings, from single header blocks up to a whole archive of one
 * file.
 */
#include "support/TarArchive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace test {

std::string tar_header(const std::string& name, std::size_t size, char type) {
  std::string block(512, '\0');
  std::memcpy(block.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  std::snprintf(block.data() + 100, 8, "%07o", 0644);
  std::snprintf(block.data() + 108, 8, "%07o", 0);
  std::snprintf(block.data() + 116, 8, "%07o", 0);
  std::snprintf(block.data() + 124, 12, "%011zo", size);
  std::snprintf(block.data() + 136, 12, "%011o", 0u);
  block[156] = type;
  std::memcpy(block.data() + 257, "ustar", 6);
  std::memcpy(block.data() + 263, "00", 2);
  // The sum counts its own field as eight blanks, so every other field must be set before this.
  // The result then overwrites seven of them, six digits and a null.
  std::memset(block.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  std::snprintf(block.data() + 148, 8, "%06o", sum);
  return block;
}

std::string tar_entry(const std::string& name, const std::string& content, char type) {
  std::string out = tar_header(name, content.size(), type) + content;
  // Rounds up to whole blocks: 517 bytes become 1024, and 512 stay 512.
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

std::string tar_end() { return std::string(1024, '\0'); }

std::string tar_with(const std::string& name, const std::string& content) {
  return tar_entry(name, content) + tar_end();
}

}  // namespace test
