/*
 * Connects the resource manager's file calls to the file API objects. An API is chosen by
 * extension and wrapped with its node in a FileAttr, to which read, write and stat are forwarded.
 * Allocating an open control block refreshes the content, and freeing it passes the attribute to
 * releaseAttr(). That keeps the newest released attribute alive and deletes the one before it.
 */
#include "core/api/APIManager.h"

#include <sys/stat.h>

#include <functional>
#include <map>

#include "core/api/DirAPI.h"
#include "core/api/HTMLAPI.h"
#include "core/api/JSONAPI.h"
#include "core/api/TemplateAPI.h"

using namespace resmgr;

APIManager& APIManager::instance() {
  static APIManager manager;
  return manager;
}

APIManager::~APIManager() { delete retained_; }

// The empty extension stands for a directory. An unknown one gives null, which createAttr() passes
// on as a null attribute.
std::unique_ptr<IFileAPI> APIManager::createFileAttr(StringView extension) {
  using Maker = std::function<std::unique_ptr<IFileAPI>()>;
  static const std::map<std::string, Maker, std::less<>> makers{
      {"", [] { return std::make_unique<DirAPI>(); }},
      {".html", [] { return std::make_unique<HTMLAPI>(); }},
      {".json", [] { return std::make_unique<JSONAPI>(); }},
      {".template", [] { return std::make_unique<TemplateAPI>(); }},
  };
  const auto found = makers.find(std::string_view(extension));
  return found == makers.end() ? nullptr : found->second();
}

// User, group and others get the same bits: a readable and writable file has permissions 0666, a
// readable directory 0555.
mode_t APIManager::mode(bool readable, bool writable, bool directory) {
  mode_t mode = directory ? (S_IFDIR | 0111) : S_IFREG;
  if (readable) mode |= 0444;
  if (writable) mode |= 0222;
  return mode;
}

FileAttr* APIManager::createAttr(std::unique_ptr<IFileAPI> api, Vertex* node, StringView name,
                                 const iofunc_attr_t* parent, const client_info* info) {
  if (!api) return nullptr;
  // Worked out before the move below, which leaves api empty.
  const mode_t m = mode(api->isReadable(node, info), api->isWritable(node, info), api->isDirectory(node));
  auto* attr = new FileAttr;
  attr->api = std::move(api);
  attr->node = node;
  attr->name = name.str();
  iofunc_attr_init_sized(attr, m, parent, info, sizeof(FileAttr));
  return attr;
}

FileAttr* APIManager::createNodeAttr(StringView extension, Vertex* node, const iofunc_attr_t* parent,
                                     const client_info* info) {
  return createAttr(createFileAttr(extension), node, "", parent, info);
}

FileAttr* APIManager::createTemplateAttr(StringView name, const iofunc_attr_t* parent, const client_info* info) {
  return createAttr(createFileAttr(".template"), nullptr, name, parent, info);
}

// Takes ownership, so an attribute may be passed in once only: a second call with the retained one
// would delete it while retained_ still points to it.
void APIManager::releaseAttr(FileAttr* attr) {
  if (!attr) return;
  // The buffers are freed now, as the attribute itself stays until the next release.
  if (attr->api) attr->api->releaseBuffers();
  FileAttr* previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = retained_;
    retained_ = attr;
  }
  // Deleted after the lock is dropped, so no destructor runs while the mutex is held.
  delete previous;
}

// The pointer stays valid only until the next releaseAttr() call.
const FileAttr* APIManager::retained() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return retained_;
}

iofunc_ocb_t* ocb_calloc(resmgr_context_t*, iofunc_attr_t* attr) {
  auto* o = new iofunc_ocb_t{};
  // Must be set before refresh(), which finds the attribute through the control block.
  o->attr = attr;
  auto* file = static_cast<FileAttr*>(attr);
  if (file && file->api) file->api->refresh(o);
  return o;
}

void ocb_free(iofunc_ocb_t* o) {
  if (!o) return;
  // The attribute is reached through o, so it has to be released before o is deleted.
  APIManager::instance().releaseAttr(FileAttr::of(o));
  delete o;
}

iofunc_mount_t& api_mount() {
  // Static, because the mount keeps a pointer to this table for as long as it is in use.
  static iofunc_funcs_t funcs{5, ocb_calloc, ocb_free};
  static iofunc_mount_t mount{0, 0, 0, 0, &funcs};
  return mount;
}

int api_read(resmgr_context_t* ctp, io_read_t* msg, iofunc_ocb_t* o) {
  FileAttr* attr = FileAttr::of(o);
  if (!attr || !attr->api) return EBADF;
  return attr->api->read(ctp, msg, o);
}

int api_write(resmgr_context_t* ctp, io_write_t* msg, iofunc_ocb_t* o) {
  FileAttr* attr = FileAttr::of(o);
  if (!attr || !attr->api) return EBADF;
  return attr->api->write(ctp, msg, o);
}

int api_stat(resmgr_context_t* ctp, io_stat_t* msg, iofunc_ocb_t* o) {
  FileAttr* attr = FileAttr::of(o);
  // The default handler reports the size held in the attribute, so it is brought up to date first.
  if (attr && attr->api) attr->nbytes = static_cast<std::int64_t>(attr->api->size());
  return iofunc_stat_default(ctp, msg, o);
}
