#pragma once
// A read-only text IO holding a digest: the SHA-256 of a protected value, of
// an uploaded file, or a commit identifier. Its owner writes it through
// setDigestOf and setDigestOfFile; clients cannot while `readonly` is true.

#include <string>

#include "core/StringIO.h"
#include "std/StringView.h"

class HashIO : public StringIO {
 public:
  explicit HashIO(const VTree& tree);
  ~HashIO() override;

  // The digest of the text's bytes as 64 lower-case hex digits (an ordinary
  // set: an unchanged digest announces nothing).
  void setDigestOf(StringView text);
  // The digest of the file's content, or "" when it cannot be read.
  void setDigestOfFile(const std::string& path);
};
