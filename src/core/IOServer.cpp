#include "core/IOServer.h"

#include "core/FieldBase.h"
#include "core/NodeFactory.h"
#include "core/RootServices.h"
#include "std/platform/mounts.h"

namespace {

NodeFactory::Registration<IOServer> io_server_registration("io_server");

VTree io_server_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "database")
      .set("label", "IO Server")
      .set("detail", "The file IO driver for the system.")
      .set("hidden", "true")
      .merge(tree);
}

// A path below "/io" taken apart: the node path it names and the extension
// of its last element ("index" names its folder's node).
struct IOPath {
  std::string node;
  std::string extension;
};

IOPath split(StringView path) {
  const auto slash = path.rfind('/');
  const StringView parent = slash == StringView::npos ? StringView() : path.substr(0, slash);
  StringView last = slash == StringView::npos ? path : path.substr(slash + 1);
  IOPath out;
  if (const auto dot = last.rfind('.'); dot != StringView::npos) {
    out.extension = last.substr(dot).str();
    last = last.substr(0, dot);
  }
  out.node = parent.str();
  if (last != "index" && !last.empty()) out.node.append("/").append(last.data(), last.size());
  if (out.node.empty()) out.node = "/";
  return out;
}

// Calls the function with the vertex the path names while the root stays;
// false when there is no root or no such vertex.
template <typename F>
bool with_vertex(const std::string& node_path, F&& function) {
  RootServices::Hold hold;
  auto* root = hold ? dynamic_cast<Vertex*>(hold.get()) : nullptr;
  if (!root) return false;
  Vertex* vertex = node_path == "/" ? root : root->findPath(node_path);
  return vertex != nullptr && function(*vertex);
}

mounts::Handlers io_handlers() {
  mounts::Handlers handlers;
  handlers.is_directory = [](StringView path) {
    const IOPath io = split(path);
    return io.extension.empty() && with_vertex(io.node, [](Vertex&) { return true; });
  };
  handlers.read = [](StringView path, std::string& out) {
    const IOPath io = split(path);
    if (io.extension != ".json") return false;
    return with_vertex(io.node, [&out](Vertex& vertex) {
      vertex.toJSON(out);
      return true;
    });
  };
  // Only fields are set, and only those a live-data "set" may write.
  handlers.write = [](StringView path, StringView text) {
    const IOPath io = split(path);
    if (io.extension != ".json") return false;
    return with_vertex(io.node, [text](Vertex& vertex) {
      auto* field = dynamic_cast<FieldBase*>(&vertex);
      if (!field || !field->isWritable()) return false;
      field->fromJSON(text);
      return true;
    });
  };
  return handlers;
}

}  // namespace

IOServer::IOServer(const VTree& tree) : Node(io_server_defaults(tree)) {
  attached_ = mounts::attach("/io", io_handlers());
}

IOServer::~IOServer() {
  if (attached_) mounts::detach("/io");
}
