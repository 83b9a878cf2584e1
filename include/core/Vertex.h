#pragma once
// Every element of the object tree, node or field, is a Vertex: a name, a
// parent, a serial number, its position among its siblings, its children by
// name, and its events. The virtual operations below are the hooks through
// which fields and nodes render and read themselves; a bare vertex gives the
// generic walks over its children.
//
// Threads: the serial counter, the events (core/Event.h), the alias registry
// and the table of bare vertices' child maps are safe across threads. A child
// map and the parent link are not locked: a tree is built and started by one
// thread, and later each part of it is changed only by the thread that owns
// that part.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Event.h"
#include "std/StringView.h"

class FieldBase;
class Format;
class HTML;
class Node;
namespace markdown {
class Document;
}

class Vertex;

// The children of a vertex, in the order they were entered, each found by the
// name it reports (fields answer a constant, nodes their name field), so the
// map keeps no copy of the names. A renamed child keeps its place; the owner
// of a name that can change tells the parent (Vertex::childRenamed). Entries
// of removed children stay behind as null entries (walks skip them) until
// they outnumber the live ones, so removing many children costs no more than
// adding them. Lookups scan a short map and go through a hash index built on
// demand for a long one.
class VertexChildren {
 public:
  using const_iterator = std::vector<Vertex*>::const_iterator;
  using iterator = std::vector<Vertex*>::iterator;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  // Live entries only.
  std::size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }

  // Null when no live entry has the name.
  Vertex* find(StringView name) const;
  // Enters the child under the name it reports, in place of a live or
  // removed entry of that name, else at the end.
  void assign(Vertex* child);
  // Removes the entry of the child's name when it holds that child.
  void remove(const Vertex* child);
  // The child now reports another name: it keeps its entry and takes the
  // name from any other live entry that had it.
  void renamed(const Vertex* child);
  // Drops the null entries once they outnumber the live ones.
  void compact();

 private:
  static constexpr std::uint32_t kNone = 0xffffffffu;
  std::uint32_t position(StringView name) const;
  void buildIndex() const;
  void indexInsert(std::uint32_t position) const;

  std::vector<Vertex*> entries_;
  // Every node holds a map: counts of 32 bits and the index as a bare array
  // keep it at five words.
  std::uint32_t live_ = 0;
  // Open addressing over positions + 1 (0 = empty slot), built once the map
  // is long and rebuilt by compaction and renames; `slots_` is its size, 0
  // while there is none.
  mutable std::uint32_t slots_ = 0;
  mutable std::unique_ptr<std::uint32_t[]> index_;
};

class Vertex : public EventEmitter<Events> {
 public:
  using ChildMap = VertexChildren;

  // With a parent, the vertex enters the parent's child map under the name it
  // reports now ("vertex": a subclass is not constructed yet). Fields and nodes
  // are therefore made without one and attached with setParent once named.
  explicit Vertex(Vertex* parent = nullptr);
  // Removes the vertex's alias entries. It neither detaches from the parent
  // nor deletes children: fields are members of their node, and dynamic nodes
  // are deleted by their parent's deleteDynamicChildren.
  ~Vertex() override;
  Vertex(const Vertex&) = delete;
  Vertex& operator=(const Vertex&) = delete;

  // The next serial of the process: 1 for the first vertex, never reused.
  static std::uint32_t nextSerial();

  // --- virtual operations ---------------------------------------------------
  virtual bool isInitialized() const { return true; }
  // The vertex as a node or as a field, or null: the start passes and the
  // configuration reader and writer ask it of every vertex, so it is a
  // virtual call rather than a cast through the class hierarchy.
  virtual Node* asNode() { return nullptr; }
  virtual const Node* asNode() const { return nullptr; }
  virtual FieldBase* asField() { return nullptr; }
  virtual const FieldBase* asField() const { return nullptr; }
  // Bottom-up: cleans every child's subtree, then deletes the dynamic
  // children and removes their entries.
  virtual void deleteDynamicChildren();
  virtual bool isDynamic() const { return false; }
  // type_key of the dynamic class's demangled name.
  virtual std::string typeName() const;
  virtual bool isType(StringView name) const;
  virtual const char* getName() const { return "vertex"; }
  virtual std::string getNameString() const { return getName(); }
  virtual bool isWritable() const { return true; }
  // Whether the vertex holds anything to write: any child with content. Fields
  // answer `all` or whether their value was set; `text` is passed on.
  virtual bool hasContent(bool all, StringView text) const;
  // A value that was never set; fields answer their own state. Unset fields
  // are left out of the visitor walk and of JSON.
  virtual bool isUnset() const { return false; }
  virtual void appendText(std::string& out) const;
  virtual void setFromText(StringView text);
  // {"name":<child JSON>,...} over the children with content, no blanks.
  virtual void writeJSON(std::string& out) const;
  // Hands every member naming a child to that child; others are ignored.
  virtual void fromJSON(StringView json);
  // memberName and the child's visitGet for every child but unset ones, then
  // endMembers once.
  virtual void visitGet(Format& format) const;
  virtual void visitSet(Format& format);
  // Render operations return the element they created (the given one when
  // they add nothing).
  virtual HTML& renderHTML(HTML& element) const;
  virtual HTML& renderPreviewHTML(HTML& element) const;
  virtual markdown::Document& describe(markdown::Document& doc) const;
  virtual markdown::Document& describeValue(markdown::Document& doc) const;

  // --- tree -------------------------------------------------------------------
  // Leaves the old parent's map and enters the new one's under the current
  // name, taking the new map's entry count minus 1 as index. Nothing when the
  // parent is unchanged.
  void setParent(Vertex* parent);
  // Enters `child` under its name (replacing any entry of that name) and sets
  // its index; the child's parent link is not changed. A field takes no
  // children: it leaves the child out.
  void addChild(Vertex* child);
  // Erases the child's entry when it is that child's.
  void removeChild(Vertex* child);
  // The child's name changed (VertexChildren::renamed).
  void childRenamed(Vertex* child);

  Vertex* getParent() const { return parent_; }
  std::int32_t getIndex() const { return index_; }
  void setIndex(std::int32_t index) { index_ = index; }
  std::uint32_t getSerial() const { return serial_; }
  bool isRoot() const { return parent_ == nullptr; }
  Vertex* getRoot();
  const Vertex* getRoot() const;
  // Empty for a vertex without children; fields have none and no storage for
  // them.
  const ChildMap& children() const;

  // "/" at the top; "/a" for a child a of the top; "/a/b" below it.
  std::string getPath() const;
  // The path below `ancestor`: empty for the ancestor itself, the name for its
  // child, "a/b" deeper.
  std::string getRelativePath(const Vertex* ancestor) const;

  // The nearest ancestor of class T, walking up from the parent. The root
  // is never found: a node that stands for a whole tree is not the tree
  // itself, so an owner searched for must have a parent of its own.
  template <typename T>
  T* findAncestor() const {
    for (Vertex* at = parent_; at && !at->isRoot(); at = at->getParent())
      if (T* found = dynamic_cast<T*>(at)) return found;
    return nullptr;
  }

  Vertex* findChild(StringView name);
  const Vertex* findChild(StringView name) const;
  // An alias first, then the path: ":" and "." count as "/", empty segments
  // are skipped, a leading "/" starts at the top. Null when empty or missing.
  Vertex* findPath(StringView path);
  const Vertex* findPath(StringView path) const;

  // Every child in child-map order (null entries skipped).
  void forEachChild(const std::function<void(Vertex*)>& function);
  void forEachChild(const std::function<void(const Vertex*)>& function) const;
  // Only the children of class T.
  template <typename T, typename F>
  void forEachChild(F&& function) {
    const ChildMap* map = childMap();
    if (!map) return;
    for (Vertex* entry : *map)
      if (T* child = dynamic_cast<T*>(entry)) function(child);
  }
  template <typename T, typename F>
  void forEachChild(F&& function) const {
    const ChildMap* map = childMap();
    if (!map) return;
    for (const Vertex* entry : *map)
      if (const T* child = dynamic_cast<const T*>(entry)) function(child);
  }
  template <typename T>
  std::vector<const T*> getEachChild() const {
    std::vector<const T*> out;
    forEachChild<T>([&](const T* child) { out.push_back(child); });
    return out;
  }
  // The children of class T by index, which is the order they were attached
  // in; the child map itself has no order.
  template <typename T>
  std::vector<T*> childrenByIndex() {
    std::vector<T*> out;
    forEachChild<T>([&](T* child) { out.push_back(child); });
    sortByIndex(out);
    return out;
  }
  template <typename T>
  std::vector<const T*> childrenByIndex() const {
    std::vector<const T*> out = getEachChild<T>();
    sortByIndex(out);
    return out;
  }
  // This vertex when of class T, then each child's subtree the same way, so
  // every vertex comes before its descendants.
  template <typename T, typename F>
  void forEachChildRecursive(F&& function) {
    if (T* self = dynamic_cast<T*>(this)) function(self);
    const ChildMap* map = childMap();
    if (!map) return;
    for (Vertex* entry : *map)
      if (entry) entry->forEachChildRecursive<T>(function);
  }
  template <typename T, typename F>
  void forEachChildRecursive(F&& function) const {
    if (const T* self = dynamic_cast<const T*>(this)) function(self);
    const ChildMap* map = childMap();
    if (!map) return;
    for (const Vertex* entry : *map)
      if (entry) entry->forEachChildRecursive<T>(function);
  }

  // appendText and writeJSON into a new string, or into `out` after clearing it.
  std::string toText() const;
  std::string& toText(std::string& out) const;
  std::string toJSON() const;
  std::string& toJSON(std::string& out) const;

 private:
  template <typename P>
  static void sortByIndex(std::vector<P*>& vertices) {
    std::sort(vertices.begin(), vertices.end(), [](const P* a, const P* b) { return a->getIndex() < b->getIndex(); });
  }

  // Where the children are kept: null for a vertex that cannot have any (a
  // field, which ignores a child entered into it) and, unless `create`, for
  // one that has none yet. Nodes keep their map as a member and fields have
  // none, so no vertex carries a slot that it may not use; a bare vertex
  // keeps its map in a table beside the tree, made at its first child.
  virtual ChildMap* childStorage(bool create);
  // One call per walk: the map or null.
  const ChildMap* childMap() const { return const_cast<Vertex*>(this)->childStorage(false); }

  Vertex* parent_ = nullptr;
  std::int32_t index_ = 0;
  std::uint32_t serial_;
};
