#pragma once
// The root's hidden child "template_api_server": the configured template APIs
// as files under "/api". Every name below the mount is a template API file
// whatever its extension: "/api/status.json", "/api/status" and
// "/api/status/index.json" all name the API "/status". Reading one gives the
// document its manager renders; writing one replaces its configuration.

#include "core/ResourceManager.h"
#include "core/api/TemplateAPIManager.h"

class TemplateAPIServer : public ResourceManager {
 public:
  explicit TemplateAPIServer(const VTree& tree);
  ~TemplateAPIServer() override;

  const char* mountPath() override;
  void setupFunctions(resmgr::resmgr_connect_funcs_t* connect, resmgr::resmgr_io_funcs_t* io) override;

  static int openHandler(resmgr::resmgr_context_t* ctp, resmgr::io_open_t* msg, resmgr::iofunc_attr_t* handle,
                         void* extra);

  TemplateAPIManager manager;
};
