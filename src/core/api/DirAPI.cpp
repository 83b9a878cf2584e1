/*
 * Serves a node as a directory listing: index.json first, then one name for each child, with .json
 * added to fields. A read packs whole records into a buffer of the client's size and stops when
 * the next one does not fit. The offset counts entries rather than bytes, so the next read
 * continues with the following entry.
 */
#include "core/api/DirAPI.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/FieldBase.h"
#include "core/Vertex.h"
#include "core/api/FileAttr.h"
#include "std/logging.h"

using namespace resmgr;

namespace {

constexpr std::size_t kDirNameMax = 1023;

std::vector<std::string> dir_api_entries(Vertex* node) {
  std::vector<std::string> names{"index.json"};
  if (!node) return names;
  node->forEachChild([&names](Vertex* child) {
    std::string name = child->getNameString();
    if (child->asField()) name.append(".json");
    names.push_back(std::move(name));
  });
  return names;
}

// Stores the low byte first whatever the byte order of the host: 0x1234 in two bytes becomes 34
// 12.
void put_le(unsigned char* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

bool DirAPI::isDirectory(const Vertex*) const { return true; }

int DirAPI::read(resmgr_context_t* ctp, io_read_t* msg, iofunc_ocb_t* o) {
  const std::size_t capacity = msg->i.nbytes > 0 ? static_cast<std::size_t>(msg->i.nbytes) : 0;
  // Zeroed so that the padding between records carries no old memory to the client.
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[capacity + 1]());
  if (!buffer) return ENOMEM;
  FileAttr* attr = FileAttr::of(o);
  const std::vector<std::string> entries = dir_api_entries(attr ? attr->node : nullptr);
  std::size_t used = 0;
  while (o->offset >= 0 && static_cast<std::size_t>(o->offset) < entries.size()) {
    const std::size_t number = static_cast<std::size_t>(o->offset);
    const std::string& name = entries[number];
    if (name.size() > kDirNameMax) {
      LOG("Error: ", "Filename too long ", name);
      break;
    }
    // Rounded down to a multiple of 4 after adding room for the fixed part, terminator and
    // padding: the 10 characters of index.json give 34, then 32.
    const std::size_t reclen = (name.size() + 24) & ~std::size_t(3);
    // The subtraction cannot wrap, since used never grows past capacity.
    if (reclen > capacity - used) break;
    unsigned char* record = buffer.get() + used;
    put_le(record, number + 2, 8);
    put_le(record + 8, number, 8);
    put_le(record + 16, reclen, 2);
    put_le(record + 18, name.size(), 2);
    std::memcpy(record + kDirentNameOffset, name.data(), name.size());
    record[kDirentNameOffset + name.size()] = 0;
    used += reclen;
    ++o->offset;
  }
  MsgReply(ctp, static_cast<long>(used), buffer.get(), used);
  // The reply has already been sent above, so the caller must not send another.
  return kNoReply;
}
