/*
 * Builds small vertex trees and checks how they name, find, move, write, walk and delete their
 * children. The helper classes add what a bare vertex lacks: `Named` has a name and a dynamic
 * flag, `Value` an int that is unset until written, and `Recorder` logs the calls a format
 * receives. Passing a parent to a constructor enters the vertex in that parent's children. Most
 * vertices are locals declared after their parents, so they are destroyed before them; the ones
 * made with `new` are marked dynamic and left to `deleteDynamicChildren`.
 */
#include "core/Vertex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/alias.h"
#include "core/type_key.h"
#include "formats/Format.h"

// Type names are checked on classes outside any unnamed namespace.
namespace ns {
// Its qualified name holds two colons, and each becomes a dash in the key `ns--Cls`.
class Cls : public Vertex {};
}  // namespace ns
// Has a number among its template arguments, so that the key must carry it with its suffix, as in
// `256u`.
template <typename A, unsigned N>
class IOArray : public Vertex {};
class AnalogInIO {};

namespace {

// A named vertex, as fields and nodes are.
class Named : public Vertex {
 public:
  // The parent is set in the body and not passed to the `Vertex` constructor. The entry is made
  // under `getName()`, and while the base is being constructed that call would still give "vertex"
  // and `name_` would not exist.
  explicit Named(std::string name, Vertex* parent = nullptr, bool dynamic = false)
      : name_(std::move(name)), dynamic_(dynamic) {
    setParent(parent);
  }
  const char* getName() const override { return name_.c_str(); }
  bool isDynamic() const override { return dynamic_; }

 private:
  std::string name_;
  bool dynamic_;
};

// A leaf that holds an int the way a field does: unset until written.
class Value : public Named {
 public:
  using Named::Named;
  // Formats use this to leave the member out altogether, its name included.
  bool isUnset() const override { return !set_; }
  // With `all` an unset value counts too. The second argument is ignored.
  bool hasContent(bool all, StringView) const override { return all || set_; }
  void appendText(std::string& out) const override { out += std::to_string(value_); }
  // Text that doesn't start with a number gives 0 and still marks the value as set. The view is
  // copied to a string because `atoi` needs a terminated text.
  void setFromText(StringView text) { set(std::atoi(text.str().c_str())); }
  void writeJSON(std::string& out) const override { appendText(out); }
  void fromJSON(StringView json) override { setFromText(json); }
  // An int picks the 32-bit overload, one of those that `Recorder` logs.
  void visitGet(Format& format) const override { format.put(value_); }
  void set(int value) {
    value_ = value;
    set_ = true;
  }

 private:
  int value_ = 0;
  bool set_ = false;
};

// The serial counter belongs to the process and earlier tests have moved it on. The "threadsafe"
// style runs the binary again for this statement, so counting starts anew there. The result comes
// back as the exit code, since a failed expectation in the child would not reach the parent.
TEST(Vertex, FirstVertexOfTheProcessHasSerialOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process
  EXPECT_EXIT(
      {
        Vertex first;
        Vertex second;
        std::exit(first.getSerial() == 1 && second.getSerial() == 2 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Vertex, SerialsStrictlyIncrease) {
  Vertex a, b;
  Named c("c");
  EXPECT_LT(a.getSerial(), b.getSerial());
  EXPECT_LT(b.getSerial(), c.getSerial());
}

TEST(Vertex, Paths) {
  Named top("top");
  Named a("a", &top);
  Named b("b", &a);
  // The root's own name never appears in a path; it is just the slash.
  EXPECT_EQ(top.getPath(), "/");
  EXPECT_EQ(a.getPath(), "/a");
  EXPECT_EQ(b.getPath(), "/a/b");
  EXPECT_EQ(b.getRelativePath(&top), "a/b");
  EXPECT_EQ(b.getRelativePath(&a), "b");
  // The base is left out of a relative path, so a vertex relative to itself has the empty one.
  EXPECT_EQ(b.getRelativePath(&b), "");
  EXPECT_EQ(b.getRoot(), &top);
  EXPECT_TRUE(top.isRoot());
  EXPECT_FALSE(b.isRoot());
}

TEST(Vertex, FindPath) {
  Named top("top");
  Named a("a", &top);
  Named b("b", &a);
  Named c("c", &b);
  // Slash, dot and colon all separate names, and doubled or trailing separators are skipped. A
  // leading slash starts at the root whatever `from` is, so "/b" from `a` finds nothing although
  // `b` is its child. The empty path gives null, not `from` itself.
  struct Case {
    const char* path;
    const Vertex* from;
    const Vertex* expected;
  } cases[] = {
      {"", &top, nullptr},   {"/", &c, &top},       {"a/b", &top, &b},     {"a.b", &top, &b},
      {"a:b", &top, &b},     {"a//b", &top, &b},    {"a/b/", &top, &b},    {"/a/b/c", &c, &c},
      {"b/c", &a, &c},       {"/b", &a, nullptr},   {"a/x/c", &top, nullptr}, {"x", &top, nullptr},
  };
  for (const auto& t : cases) EXPECT_EQ(t.from->findPath(t.path), t.expected) << t.path;
  EXPECT_EQ(top.findChild("a"), &a);
  // Only direct children count here; `b` is one level too deep.
  EXPECT_EQ(top.findChild("b"), nullptr);
}

TEST(Vertex, AliasWinsOverChildPath) {
  Named top("top");
  Named a("a", &top);
  Named b("b", &a);
  Named other("other", &top);
  // The alias has the same text as the tree path to `b`, so the lookup below shows which of the
  // two is tried first.
  ASSERT_TRUE(alias::add("a/b", &other));
  EXPECT_EQ(top.findPath("a/b"), &other);
  EXPECT_EQ(top.findPath("a.b"), &b);  // only the exact text is an alias
}

TEST(Vertex, ConstructionWithParentEntersTheBareName) {
  Vertex top;
  // Entered from the base constructor, hence under the name "vertex".
  Vertex child(&top);
  EXPECT_EQ(top.findChild("vertex"), &child);
  EXPECT_EQ(child.getIndex(), 0);
  EXPECT_EQ(child.getParent(), &top);
}

TEST(Vertex, SetParentMovesTheEntry) {
  Named top("top");
  Named first("first", &top);
  Named x("x", &top);
  EXPECT_EQ(x.getIndex(), 1);
  // A value that numbering wouldn't give, so that a needless removal and new entry would be
  // noticed.
  x.setIndex(7);
  x.setParent(&top);  // unchanged parent: nothing happens, index included
  EXPECT_EQ(x.getIndex(), 7);

  Named other("other");
  x.setParent(&other);
  EXPECT_EQ(top.findChild("x"), nullptr);
  EXPECT_EQ(other.findChild("x"), &x);
  // The new parent numbers its children itself; the 7 isn't carried along.
  EXPECT_EQ(x.getIndex(), 0);
  x.setParent(nullptr);
  EXPECT_EQ(other.findChild("x"), nullptr);
  EXPECT_EQ(x.getParent(), nullptr);
}

TEST(Vertex, ChildrenWithOneNameShareOneEntry) {
  Named top("top");
  Named early("same", &top);
  Named late("same", &top);
  // The later child takes over the entry, while the earlier one still has `top` as its parent.
  // Leaving must therefore check that the entry is its own before removing it.
  EXPECT_EQ(top.findChild("same"), &late);
  EXPECT_EQ(top.children().size(), 1u);
  // Moving the earlier one away leaves the later one's entry alone.
  early.setParent(nullptr);
  EXPECT_EQ(top.findChild("same"), &late);
  top.removeChild(&late);
  EXPECT_EQ(top.findChild("same"), nullptr);
  top.addChild(&late);
  EXPECT_EQ(top.findChild("same"), &late);
  EXPECT_EQ(late.getIndex(), 0);
}

TEST(Vertex, JSON) {
  Named node("node");
  EXPECT_EQ(node.toJSON(), "{}");
  Value a("a", &node);
  Named inner("inner", &node);
  Value b("b", &inner);
  // `inner` is left out as well, because nothing below it has content.
  EXPECT_EQ(node.toJSON(), "{}");  // nothing set yet
  a.set(3);
  EXPECT_EQ(node.toJSON(), R"({"a":3})");
  b.set(4);
  std::string json = node.toJSON();
  // Either order of the members is accepted.
  EXPECT_TRUE(json == R"({"a":3,"inner":{"b":4}})" || json == R"({"inner":{"b":4},"a":3})") << json;

  // A key without a matching child is skipped, and nested objects reach the children of that
  // child.
  node.fromJSON(R"({"a": 5, "missing": 1, "inner": {"b": 6}})");
  // Holds old text to show that `toText` replaces it, although `appendText` only adds.
  std::string out = "old";
  EXPECT_EQ(a.toText(out), "5");
  EXPECT_EQ(b.toText(), "6");
}

// Records the visitor calls.
class Recorder : public Format {
 public:
  std::vector<std::string> calls;
  using Format::put;
  void put(const char* v) override { calls.push_back(std::string("put ") + v); }
  void put(const std::string& v) override { calls.push_back("put " + v); }
  // The empty overloads record nothing, so a value of such a type would be absent from `calls`;
  // log it here before testing one.
  void put(const bool&) override {}
  void put(const std::int8_t&) override {}
  void put(const std::uint8_t&) override {}
  void put(const std::int16_t&) override {}
  void put(const std::uint16_t&) override {}
  void put(const std::int32_t& v) override { calls.push_back("put " + std::to_string(v)); }
  void put(const std::uint32_t&) override {}
  void put(const long long&) override {}
  void put(const unsigned long long&) override {}
  void put(const float&) override {}
  void put(const double&) override {}
  void put() override {}
  void put(const std::vector<std::string>&) override {}
  void put(const std::vector<bool>&) override {}
  void put(const std::vector<std::int8_t>&) override {}
  void put(const std::vector<std::uint8_t>&) override {}
  void put(const std::vector<std::int16_t>&) override {}
  void put(const std::vector<std::uint16_t>&) override {}
  void put(const std::vector<std::int32_t>&) override {}
  void put(const std::vector<std::uint32_t>&) override {}
  void put(const std::vector<long long>&) override {}
  void put(const std::vector<unsigned long long>&) override {}
  void put(const std::vector<float>&) override {}
  void put(const std::vector<double>&) override {}
  void memberName(const char* name) override { calls.push_back(std::string("member ") + name); }
  void endMembers() override { calls.push_back("end"); }
  // A clone starts without the calls recorded so far.
  std::shared_ptr<Format> clone() const override { return std::make_shared<Recorder>(); }
};

TEST(Vertex, VisitorSkipsUnsetValues) {
  Named node("node");
  Value unset("unset", &node);
  Value set("set", &node);
  set.set(2);
  Recorder recorder;
  recorder.fillFromVertex(node);
  // The unset value leaves no member name behind either.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"member set", "put 2", "end"}));

  Named empty("empty");
  Recorder none;
  none.fillFromVertex(empty);
  EXPECT_EQ(none.calls, (std::vector<std::string>{"end"}));
}

TEST(Vertex, DeleteDynamicChildrenBottomUp) {
  Named top("top");
  Named member("member", &top);
  // Not to be used after the cleanup, which frees it; that is why the check below looks it up by
  // name.
  auto* dynamic = new Named("dynamic", &top, true);
  new Named("deep", &member, true);
  new Named("inner", dynamic, true);  // freed with its dynamic parent's cleanup
  top.deleteDynamicChildren();
  EXPECT_EQ(top.findChild("dynamic"), nullptr);
  // `member` is a local and must survive, but the cleanup still goes through it and removes
  // "deep".
  EXPECT_EQ(top.findChild("member"), &member);
  EXPECT_TRUE(member.children().empty());
}

TEST(Vertex, TypeNames) {
  struct Case {
    std::string pretty, key;
  } cases[] = {
      {"Node", "Node"},
      {"IOArray<AnalogInIO, 256u>", "IOArray-AnalogInIO-256u"},
      {"ns::Cls", "ns--Cls"},
      {"A<B<C>, D>", "A-B-C-D"},
  };
  // In `A<B<C>, D>` an opening bracket gives a dash, the closing ones give nothing, and the comma
  // with its blank gives a single dash.
  for (const auto& c : cases) EXPECT_EQ(type_key(c.pretty), c.key);
  EXPECT_EQ((type_key<IOArray<AnalogInIO, 256u>>()), "IOArray-AnalogInIO-256u");
  ns::Cls cls;
  // Asked through the base, the name must still be that of the actual class, with its namespace.
  const Vertex& asVertex = cls;
  EXPECT_EQ(asVertex.typeName(), "ns--Cls");
  EXPECT_TRUE(asVertex.isType("ns--Cls"));
  EXPECT_FALSE(asVertex.isType("Cls"));
  EXPECT_EQ(Vertex().typeName(), "Vertex");
}

TEST(Vertex, TypedWalks) {
  Named top("top");
  Value v1("v1", &top);
  Named node("node", &top);
  Value v2("v2", &node);
  std::vector<std::string> values;
  // `v2` lies one level deeper and isn't visited.
  top.forEachChild<Value>([&](Value* v) { values.push_back(v->getName()); });
  EXPECT_EQ(values, std::vector<std::string>{"v1"});
  // Derived classes match too, so both `v1` and `node` count as `Named`.
  EXPECT_EQ(top.getEachChild<Named>().size(), 2u);

  std::vector<const Vertex*> order;
  top.forEachChildRecursive<Vertex>([&](Vertex* v) { order.push_back(v); });
  ASSERT_EQ(order.size(), 4u);
  // The recursive walk starts with the vertex itself, which makes four in all. A parent comes
  // before its children; the order among siblings is left open.
  EXPECT_EQ(order[0], &top);
  auto position = [&](const Vertex* v) { return std::find(order.begin(), order.end(), v) - order.begin(); };
  EXPECT_LT(position(&node), position(&v2));

  int all = 0;
  top.forEachChild([&](Vertex*) { ++all; });
  EXPECT_EQ(all, 2);
}

// A bare vertex keeps its children beside the tree: they go with it, so a
// vertex made later in the same place starts without any.
TEST(Vertex, BareVertexChildrenGoWithTheVertex) {
  // Raw storage lets two vertices live at the same address one after the other, where children
  // left over from the first would turn up in the second.
  alignas(Vertex) unsigned char storage[sizeof(Vertex)];
  Named child("child");
  Vertex* first = new (storage) Vertex;
  child.setParent(first);
  EXPECT_EQ(first->findChild("child"), &child);
  // Placement `new` has no matching `delete`, so the destructor is called by hand.
  first->~Vertex();
  Vertex* second = new (storage) Vertex;
  EXPECT_TRUE(second->children().empty());
  EXPECT_EQ(second->findChild("child"), nullptr);
  second->~Vertex();
}

TEST(Vertex, BareVertexDefaults) {
  Vertex v;
  EXPECT_STREQ(v.getName(), "vertex");
  EXPECT_EQ(v.getNameString(), "vertex");
  EXPECT_TRUE(v.isInitialized());
  EXPECT_TRUE(v.isWritable());
  EXPECT_FALSE(v.isDynamic());
  // Even when everything is asked for, a vertex with neither value nor children has no content.
  EXPECT_FALSE(v.hasContent(true, ""));
  EXPECT_EQ(v.toText(), "");
}

}  // namespace
