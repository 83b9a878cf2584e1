/*
 * Serves a generated document by offset and hands written text to apply(). Subclasses supply
 * generate() and apply(), which do nothing here. refresh() builds the content and read() serves
 * that snapshot, so a document fetched in several pieces stays consistent. Once it has been read
 * to the end, a read at offset 0 builds it anew.
 */
#include "core/api/FileAPI.h"

#include <algorithm>

#include "core/Vertex.h"
#include "core/api/FileAttr.h"

using namespace resmgr;

bool FileAPI::isReadable(const Vertex* node, const client_info*) const { return node != nullptr; }

bool FileAPI::isWritable(const Vertex* node, const client_info*) const { return node && node->isWritable(); }

bool FileAPI::isDirectory(const Vertex*) const { return false; }

void FileAPI::refresh(iofunc_ocb_t* o) {
  content.clear();
  FileAttr* attr = FileAttr::of(o);
  generate(attr ? attr->node : nullptr, content);
  if (attr) attr->nbytes = static_cast<std::int64_t>(content.size());
  served = false;
}

int FileAPI::size() const { return static_cast<int>(content.size()); }

int FileAPI::read(resmgr_context_t* ctp, io_read_t* msg, iofunc_ocb_t* o) {
  if (const int status = iofunc_read_verify(ctp, msg, o, nullptr); status != EOK) return status;
  if ((msg->i.xtype & _IO_XTYPE_MASK) != _IO_XTYPE_NONE) return ENOSYS;
  // A client that read everything and rewound gets the values of now.
  if (served && o->offset == 0) refresh(o);
  if (content.empty()) return iofunc_read_default(ctp, msg, o);
  const std::int64_t left = static_cast<std::int64_t>(content.size()) - o->offset;
  const std::int64_t n = std::min<std::int64_t>(msg->i.nbytes, left);
  // At or past the end nothing is left, and a reply of zero bytes tells the client so.
  if (n <= 0) {
    set_nbytes(ctp, 0);
    return reply_parts(0);
  }
  // The reply points straight into content, which must stay unchanged until it has been sent.
  SETIOV(&ctp->iov[0], content.data() + o->offset, static_cast<std::size_t>(n));
  o->offset += n;
  o->attr->flags |= IOFUNC_ATTR_ATIME;
  if (o->offset >= static_cast<std::int64_t>(content.size())) served = true;
  set_nbytes(ctp, static_cast<long>(n));
  return reply_parts(1);
}

int FileAPI::write(resmgr_context_t* ctp, io_write_t* msg, iofunc_ocb_t* o) {
  if (const int status = iofunc_write_verify(ctp, msg, o, nullptr); status != EOK) return status;
  if ((msg->i.xtype & _IO_XTYPE_MASK) != _IO_XTYPE_NONE) return ENOSYS;
  const std::size_t n = msg->i.nbytes > 0 ? static_cast<std::size_t>(msg->i.nbytes) : 0;
  // One byte more than the client sent, so there is room for the closing null.
  input.resize(n + 1);
  // The payload follows the message header, hence the offset.
  const long got = resmgr_msgread(ctp, input.data(), n, sizeof(io_write_t));
  // A short message leaves no stale bytes behind the ones it carried.
  input.resize(static_cast<std::size_t>(std::max<long>(got, 0)) + 1);
  input.back() = '\0';
  FileAttr* attr = FileAttr::of(o);
  apply(attr ? attr->node : nullptr, StringView(input.data(), input.size()));
  if (n > 0) o->attr->flags |= IOFUNC_ATTR_MTIME | IOFUNC_ATTR_CTIME;
  set_nbytes(ctp, static_cast<long>(n));
  return reply_parts(0);
}

// write() includes the closing null in the text it passes on, and a parser would take it for part
// of the document.
StringView FileAPI::writtenDocument(StringView input) {
  while (!input.empty() && input.back() == '\0') input = input.substr(0, input.size() - 1);
  return input;
}

void FileAPI::releaseBuffers() {
  // Swapping with a temporary frees the memory, whereas clear() may keep the capacity.
  std::string().swap(input);
  std::string().swap(content);
}

void FileAPI::generate(const Vertex*, std::string&) {}

void FileAPI::apply(Vertex*, StringView) {}
