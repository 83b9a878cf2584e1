#pragma once
// The base of the nodes that serve a directory of the device's path space
// ("/io", "/api"). The node's own context thread runs the dispatch loop of its
// mount for the whole life of the node, one request at a time; a derived
// server decides only its mount path and the handlers it installs. The base
// alone mounts "/rm" and refuses every request.
//
// Where /dev/fuse can be used, the mount is also shown as a real file system
// at its path under the device root for as long as it is attached
// (std/platform/file_view.h).
//
// Stopping: the stop pass (or the destructor) drops the running flag and
// unblocks the loop, which detaches the mount and logs "<name> exited".

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/ContextNode.h"
#include "core/api/FileAttr.h"
#include "std/platform/resmgr.h"

namespace file_view {
class View;
}

class ResourceManager : public ContextNode {
 public:
  explicit ResourceManager(const VTree& tree);
  ~ResourceManager() override;

  void init1() override;
  // Context's stop, then a blocked dispatch is woken.
  void stop() override;
  void stop0() override;

  // The mount path; asked once, on the dispatch thread, before the attach.
  virtual const char* mountPath();
  // Overwrites the table entries the server handles; the base refuses open,
  // read, write and stat with EACCES.
  virtual void setupFunctions(resmgr::resmgr_connect_funcs_t* connect, resmgr::resmgr_io_funcs_t* io);

  // Whether the mount is attached now.
  bool isAttached() const { return attached_.load(); }
  // Whether its real file view is mounted now.
  bool isFileViewMounted() const;

 protected:
  // A request path taken apart by file-system rules: the parent ("" for "/"),
  // the last element without its extension ("/" for "/"), and the extension
  // from the last "." (dot included; "" without one).
  struct RequestPath {
    std::string parent;
    std::string stem;
    std::string extension;
    // The parent joined with the stem; the parent alone for the stem "index".
    std::string name() const;
  };
  static RequestPath splitRequestPath(const std::string& path);
  // The read, write and stat handlers of the file API family.
  static void serveFileAPI(resmgr::resmgr_io_funcs_t* io);
  // Opens a new attribute made for the path: refused (logged) when there is
  // none; a refused open is logged and frees the attribute.
  static int openAttr(resmgr::resmgr_context_t* ctp, resmgr::io_open_t* msg, void* extra, const std::string& path,
                      FileAttr* attr);
  // The three lines of a refused open: the path (a double quote or "&" in it
  // preceded by "&"), the message's subtype and file type, and the status.
  static void logOpenFailure(const std::string& path, const resmgr::io_open_t* msg, int status);

 private:
  void dispatchLoop();

  // The loop's context, which stop may wake from another thread; the mutex
  // keeps the loop from freeing it under a waking stop.
  std::mutex contextMutex_;
  resmgr::dispatch_context_t* dispatchContext_ = nullptr;
  std::atomic<bool> attached_{false};
  std::unique_ptr<file_view::View> view_;
};
