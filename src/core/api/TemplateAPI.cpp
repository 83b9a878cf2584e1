/*
 * Passes one named template on to the TemplateAPIManager looked up at construction. The name comes
 * from the file attribute in refresh(), which therefore has to run before generate() or apply().
 * Without a manager both do nothing.
 */
#include "core/api/TemplateAPI.h"

#include "core/RootServices.h"
#include "core/api/FileAttr.h"
#include "core/api/TemplateAPIManager.h"

// The manager of the installed root's template API server (a test root may
// carry one too).
TemplateAPI::TemplateAPI() {
  RootServices::Hold hold;
  if (auto* root = hold ? dynamic_cast<Vertex*>(hold.get()) : nullptr)
    manager = dynamic_cast<TemplateAPIManager*>(root->findPath("/template_api_server/manager"));
}

bool TemplateAPI::isReadable(const Vertex*, const resmgr::client_info*) const { return true; }

bool TemplateAPI::isWritable(const Vertex*, const resmgr::client_info*) const { return false; }

void TemplateAPI::refresh(resmgr::iofunc_ocb_t* o) {
  // Copied before the base call, because FileAPI::refresh() calls generate(), which needs the
  // name.
  if (FileAttr* attr = FileAttr::of(o)) name = attr->name;
  FileAPI::refresh(o);
}

void TemplateAPI::generate(const Vertex*, std::string& content) {
  if (manager) manager->generate(name, content);
}

void TemplateAPI::apply(Vertex*, StringView input) {
  if (manager) manager->apply(name, writtenDocument(input));
}
