#pragma once
// One open file of a served mount: the platform attribute (mode, size, owner,
// times) with the file API that makes the file's content, the vertex the file
// stands for (null for template files) and the template name (empty for node
// files). The attribute owns its file API. `ocb` is the platform's open
// control block of one descriptor (attribute, open flags, offset).

#include <memory>
#include <string>

#include "core/api/IFileAPI.h"
#include "std/platform/resmgr.h"

class Vertex;

using ocb = resmgr::iofunc_ocb_t;

struct FileAttr : resmgr::iofunc_attr_t {
  std::unique_ptr<IFileAPI> api;
  Vertex* node = nullptr;
  std::string name;

  // The attribute an ocb is bound to (every served mount's attributes are
  // FileAttrs).
  static FileAttr* of(ocb* o) { return o ? static_cast<FileAttr*>(o->attr) : nullptr; }
};
