#pragma once
// A node as a directory: "index.json", then "<field>.json" for each field and
// the bare name of each child node, in the node's child order. The offset of
// a directory counts entries.

#include "core/api/FileAPI.h"

class DirAPI : public FileAPI {
 public:
  bool isDirectory(const Vertex* node) const override;
  int read(resmgr::resmgr_context_t* ctp, resmgr::io_read_t* msg, resmgr::iofunc_ocb_t* ocb) override;
};
