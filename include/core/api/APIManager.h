#pragma once
// The process's one maker of served files: an open asks it for a new
// attribute whose file API is chosen by the name's extension ("" a directory,
// ".json", ".html", ".template"), with the mode that the API's answers give.
// A closed attribute is retained until the next close of any file of any
// mount, its buffers released at once.
//
// The functions below are shared by every served mount: the ocb allocation
// and release that the mount records name, and the read, write and stat
// handlers that forward to the opened file's API.
//
// Threads: the dispatch threads of every mount reach the one manager; the
// retained attribute is guarded.

#include <memory>
#include <mutex>
#include <string>

#include "core/api/FileAttr.h"
#include "std/StringView.h"

class APIManager {
 public:
  static APIManager& instance();
  ~APIManager();

  // A new file API for the extension, or null for one outside the table.
  std::unique_ptr<IFileAPI> createFileAttr(StringView extension);
  FileAttr* createNodeAttr(StringView extension, Vertex* node, const resmgr::iofunc_attr_t* parent,
                           const resmgr::client_info* info);
  FileAttr* createTemplateAttr(StringView name, const resmgr::iofunc_attr_t* parent,
                               const resmgr::client_info* info);
  void releaseAttr(FileAttr* attr);

  // S_IFDIR or S_IFREG with read bits for all when readable, write bits when
  // writable and execute bits on directories.
  static mode_t mode(bool readable, bool writable, bool directory);

  // The attribute retained since the last close (for tests).
  const FileAttr* retained() const;

 private:
  APIManager() = default;
  FileAttr* createAttr(std::unique_ptr<IFileAPI> api, Vertex* node, StringView name,
                       const resmgr::iofunc_attr_t* parent, const resmgr::client_info* info);

  mutable std::mutex mutex_;
  FileAttr* retained_ = nullptr;
};

resmgr::iofunc_ocb_t* ocb_calloc(resmgr::resmgr_context_t* ctp, resmgr::iofunc_attr_t* attr);
void ocb_free(resmgr::iofunc_ocb_t* ocb);
// The one mount record of every served mount and file: it names the two
// functions above.
resmgr::iofunc_mount_t& api_mount();

// The handlers of files served through the file API family.
int api_read(resmgr::resmgr_context_t* ctp, resmgr::io_read_t* msg, resmgr::iofunc_ocb_t* ocb);
int api_write(resmgr::resmgr_context_t* ctp, resmgr::io_write_t* msg, resmgr::iofunc_ocb_t* ocb);
int api_stat(resmgr::resmgr_context_t* ctp, resmgr::io_stat_t* msg, resmgr::iofunc_ocb_t* ocb);
