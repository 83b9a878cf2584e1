#pragma once
// Bytes that replies send as they are, shared by every reply that sends them
// at once (a kept node page, a kept file): never changed once made, except
// that the gzip form is made at the first client that takes it.

#include <mutex>
#include <string>

class SharedContent {
 public:
  explicit SharedContent(std::string content) : bytes(std::move(content)) {}
  std::string bytes;
  // The gzip form of bytes; null when it could not be made.
  const std::string* packed() const;

 private:
  mutable std::once_flag packing_;
  mutable std::string packed_;
  mutable bool packedWell_ = false;
};
