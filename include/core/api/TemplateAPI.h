#pragma once
// A template API document: made and applied by the template API manager of
// the root's template API server, by the name the attribute carries.

#include <string>

#include "core/api/FileAPI.h"

class TemplateAPIManager;

class TemplateAPI : public FileAPI {
 public:
  TemplateAPI();

  bool isReadable(const Vertex* node, const resmgr::client_info* info) const override;
  bool isWritable(const Vertex* node, const resmgr::client_info* info) const override;
  void refresh(resmgr::iofunc_ocb_t* ocb) override;
  void generate(const Vertex* node, std::string& content) override;
  void apply(Vertex* node, StringView input) override;

 private:
  TemplateAPIManager* manager = nullptr;
  std::string name;
};
