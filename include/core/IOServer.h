#pragma once
// The root's hidden child "io_server": the node tree as files under "/io".
// A node or field below the root is a directory there; "<path>.json" (or
// "<path>/index.json") is the JSON of that node or field, "<path>.html" its
// page and "<path>.template" a template document. Writing JSON to a ".json"
// file sets what is writable in it (each IO asked on its own); reads serve
// what was made at open. "/io/index.json" is the whole tree.
//
// Requests are served on the server's own dispatch thread, so the change
// subscribers of a value written here run on that thread.
//
// Its child "json_test" is the value-conversion self-test (core/JSONSelfTest.h),
// run whenever the test is started.

#include "core/ResourceManager.h"
#include "test/Test.h"

class IOServer : public ResourceManager {
 public:
  explicit IOServer(const VTree& tree);
  ~IOServer() override;

  const char* mountPath() override;
  void setupFunctions(resmgr::resmgr_connect_funcs_t* connect, resmgr::resmgr_io_funcs_t* io) override;

  static int openHandler(resmgr::resmgr_context_t* ctp, resmgr::io_open_t* msg, resmgr::iofunc_attr_t* handle,
                         void* extra);

  Test json_test;
};
