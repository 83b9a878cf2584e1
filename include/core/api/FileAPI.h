#pragma once
// The base of the served files: the content is made once per open (and again
// when a client that read all of it rewinds to 0), reads are served from it,
// and every write message is one whole document handed to the node at once.
// The offset of a write is not used; nothing is written back at close.

#include <string>

#include "core/api/IFileAPI.h"

class FileAPI : public IFileAPI {
 public:
  bool isReadable(const Vertex* node, const resmgr::client_info* info) const override;
  // The vertex is writable for no particular user.
  bool isWritable(const Vertex* node, const resmgr::client_info* info) const override;
  bool isDirectory(const Vertex* node) const override;
  void refresh(resmgr::iofunc_ocb_t* ocb) override;
  int size() const override;
  int read(resmgr::resmgr_context_t* ctp, resmgr::io_read_t* msg, resmgr::iofunc_ocb_t* ocb) override;
  int write(resmgr::resmgr_context_t* ctp, resmgr::io_write_t* msg, resmgr::iofunc_ocb_t* ocb) override;
  void releaseBuffers() override;
  void generate(const Vertex* node, std::string& content) override;
  void apply(Vertex* node, StringView input) override;

  const std::string& getContent() const { return content; }

 protected:
  // The document of written bytes: what comes before the NUL the write added.
  static StringView writtenDocument(StringView input);

  std::string content;
  std::string input;
  bool served = false;
};
