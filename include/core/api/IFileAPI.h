#pragma once
// The interface of every file a resource manager serves: who may read and
// write it, whether it is a directory, and the operations that make its
// content and serve its requests. Implemented by FileAPI and its kinds.

#include <string>

#include "std/StringView.h"
#include "std/platform/resmgr.h"

class Vertex;

class IFileAPI {
 public:
  virtual ~IFileAPI() = default;

  virtual bool isReadable(const Vertex* node, const resmgr::client_info* info) const = 0;
  virtual bool isWritable(const Vertex* node, const resmgr::client_info* info) const = 0;
  virtual bool isDirectory(const Vertex* node) const = 0;
  // Makes the content anew for the ocb's attribute.
  virtual void refresh(resmgr::iofunc_ocb_t* ocb) = 0;
  // The length of the content.
  virtual int size() const = 0;
  virtual int read(resmgr::resmgr_context_t* ctp, resmgr::io_read_t* msg, resmgr::iofunc_ocb_t* ocb) = 0;
  virtual int write(resmgr::resmgr_context_t* ctp, resmgr::io_write_t* msg, resmgr::iofunc_ocb_t* ocb) = 0;
  virtual void releaseBuffers() = 0;
  virtual void generate(const Vertex* node, std::string& content) = 0;
  // The written bytes, ending with one NUL.
  virtual void apply(Vertex* node, StringView input) = 0;
};
