#pragma once
// Tar archives written by hand, for tests that need entries no archiving tool
// would make (names with "..", links, cut-off content).
//
//   std::string archive = test::tar_entry("a.txt", "one") + test::tar_entry("../evil", "x") + test::tar_end();

#include <cstddef>
#include <string>

namespace test {

// One ustar header block with the checksum filled in as tar does; type '0' is
// a regular file, '5' a directory, '1' and '2' links.
std::string tar_header(const std::string& name, std::size_t size, char type = '0');
// The header followed by the content, padded to whole blocks.
std::string tar_entry(const std::string& name, const std::string& content, char type = '0');
// The two zero blocks that end an archive.
std::string tar_end();
// An archive of one regular file.
std::string tar_with(const std::string& name, const std::string& content);

}  // namespace test
