/*
 * Checks how an IO names its type, publishes its value as an event and a numeric snapshot, and
 * works out whether it may be written. The plain tests build IOs on detached trees and read the
 * results straight back. The policy tests hang IOs below a root, whose init binds them to the
 * policy named in their permissions field. After that, a change of permissions, of readonly or of
 * the policy's permit recomputes the writable field, and a value change marks the bound policy's
 * hash stale. IOs have to be built before the init of their tree and destroyed before their
 * parent.
 */
#include "core/IO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/InterlockIO.h"
#include "core/NodeFactory.h"
#include "core/PermissionManager.h"
#include "core/StringIO.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/TestRoot.h"
#include "support/ClockedTest.h"

namespace {

class IOTest : public test::ClockedTest {};

using test::named;

// Builds a throwaway IO without a parent, so the answer depends on T alone.
template <typename T>
std::string type_name_of() {
  IO<T> io(named(nullptr, "io"));
  return io.valueTypeName();
}

TEST_F(IOTest, ValueTypeNames) {
  // Without a value field there is no type to name, and the bare base answers "null".
  EXPECT_EQ(IOBase(named(nullptr, "bare")).valueTypeName(), "null");
  EXPECT_EQ(type_name_of<bool>(), "bool");
  // Spaces inside a type name are dropped rather than replaced, so "signed char" becomes one word.
  EXPECT_EQ(type_name_of<signed char>(), "signedchar");
  EXPECT_EQ(type_name_of<unsigned char>(), "unsignedchar");
  EXPECT_EQ(type_name_of<short>(), "short");
  EXPECT_EQ(type_name_of<unsigned short>(), "unsignedshort");
  EXPECT_EQ(type_name_of<int>(), "int");
  EXPECT_EQ(type_name_of<unsigned int>(), "unsignedint");
  EXPECT_EQ(type_name_of<unsigned long long>(), "unsignedlonglong");
  EXPECT_EQ(type_name_of<float>(), "float");
  EXPECT_EQ(type_name_of<double>(), "double");
  EXPECT_EQ(type_name_of<std::string>(), "string");
  // Each colon becomes a dash, while an angle bracket or a comma with its space leaves a single
  // one: std::vector<bool, std::allocator<bool>> ends as shown, with nothing left of the closing
  // brackets.
  EXPECT_EQ(type_name_of<std::vector<bool>>(), "std--vector-bool-std--allocator-bool");
  EXPECT_EQ(type_name_of<std::vector<double>>(), "std--vector-double-std--allocator-double");
  EXPECT_EQ(type_name_of<std::vector<int>>(), "std--vector-int-std--allocator-int");
  EXPECT_EQ(type_name_of<std::vector<unsigned short>>(), "std--vector-unsignedshort-std--allocator-unsignedshort");
  // The short name "string" applies to a plain string value only; as an element type it is spelled
  // out in full. The __cxx11 part comes from libstdc++, so this text is bound to that library.
  EXPECT_EQ(type_name_of<std::vector<std::string>>(),
            "std--vector-std--__cxx11--basic_string-char-std--char_traits-char-std--allocator-char-std--allocator-std-"
            "-__cxx11--basic_string-char-std--char_traits-char-std--allocator-char");
}

// The field class is a template parameter with a default; the type names
// that pages and JSON show must not spell it out.
TEST_F(IOTest, TypeNamesNameTheValueTypeOrTheSubclass) {
  EXPECT_EQ(IO<int>(named(nullptr, "io")).typeName(), "IO-int");
  EXPECT_EQ(IO<bool>(named(nullptr, "io")).typeName(), "IO-bool");
  EXPECT_EQ(IO<std::vector<int>>(named(nullptr, "io")).typeName(), "IO-std--vector-int-std--allocator-int");
  // typeName spells the string type out, although valueTypeName shortens the same type to
  // "string".
  EXPECT_EQ(IO<std::string>(named(nullptr, "io")).typeName(),
            "IO-std--__cxx11--basic_string-char-std--char_traits-char-std--allocator-char");
  // A subclass answers with its own class name, without the "IO-" prefix and the value type.
  EXPECT_EQ(StringIO(named(nullptr, "io")).typeName(), "StringIO");
  EXPECT_TRUE(IO<double>(named(nullptr, "io")).isType("IO-double"));
}

TEST_F(IOTest, FieldsAttachInOrderAfterTheNodeFieldsWithTheValueLast) {
  IO<double> io(named(nullptr, "rate"));
  const char* names[] = {"value_type", "permissions", "readonly", "writable", "units", "format",
                         "store",      "symbol",      "placeholder", "value"};
  // Positions are absolute: value_type has index 9 and value, the tenth name, has 9 + 9 = 18. A
  // field added earlier in the node or between these shifts the later ones and fails here.
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const Vertex* field = io.findChild(names[i]);
    ASSERT_NE(field, nullptr) << names[i];
    EXPECT_EQ(field->getIndex(), static_cast<int>(9 + i)) << names[i];
  }
  EXPECT_EQ(io.value_type.get(), "double");
  EXPECT_TRUE(io.isUnset());
  io.init();
  EXPECT_EQ(io.icon.get(), "numerical");
  EXPECT_TRUE(io.writable.get());
}

TEST_F(IOTest, EventSixIsTheValueFieldsByEveryRoute) {
  VTree tree = named(nullptr, "level");
  int from_tree = 0;
  // Subscribed before the IO exists, so the tree has to carry the connection until init.
  tree.events().get(EVENT_VALUE_CHANGED).connect([&] { ++from_tree; });
  IO<int> io(tree);
  int direct = 0;
  io.get(EVENT_VALUE_CHANGED).connect([&] { ++direct; });
  // Both lookups give the same event object, which is why a listener on the IO hears changes made
  // through the value field.
  EXPECT_EQ(io.find(EVENT_VALUE_CHANGED), io.value.find(EVENT_VALUE_CHANGED));
  io.init();  // attaches the tree's subscription
  io.value.set(3);
  // Setting an equal value fires nothing, so both counters stop at 1 after two calls.
  io.value.set(3);
  EXPECT_EQ(direct, 1);
  EXPECT_EQ(from_tree, 1);
  // Other ids live in the IO's own map.
  EXPECT_NE(&io.get(EVENT_NODE_STOPPING), io.value.find(EVENT_NODE_STOPPING));

  // A bare IO answers event 6 from its own map, which nothing fires.
  IOBase bare(named(nullptr, "bare"));
  int bare_calls = 0;
  bare.get(EVENT_VALUE_CHANGED).connect([&] { ++bare_calls; });
  bare.init();
  // A label change is a real change on this node, yet it must not show up as a value change.
  bare.label.set("changed");
  EXPECT_EQ(bare_calls, 0);
  EXPECT_EQ(bare.valueField(), nullptr);
  EXPECT_FALSE(bare.isNumeric());
}

TEST_F(IOTest, SnapshotsConvertScalarsAndLeaveTextsAndLists) {
  IO<bool> flag(named(nullptr, "flag"));
  flag.value.set(true);
  flag.takeSnapshot();
  EXPECT_EQ(*flag.snapshot(), 1.0);

  IO<signed char> small(named(nullptr, "small"));
  small.value.set(static_cast<signed char>(-5));
  small.takeSnapshot();
  EXPECT_EQ(*small.snapshot(), -5.0);

  IO<unsigned char> byte(named(nullptr, "byte"));
  byte.value.set(static_cast<unsigned char>(250));
  byte.takeSnapshot();
  EXPECT_EQ(*byte.snapshot(), 250.0);

  IO<unsigned long long> count(named(nullptr, "count"));
  // The largest 64-bit value, 2^64 - 1, needs more than the 53 significant bits of a double, so
  // the conversion rounds it up to 2^64, which ends in 616 instead of 615.
  count.value.set(18446744073709551615ull);
  count.takeSnapshot();
  EXPECT_EQ(*count.snapshot(), 18446744073709551616.0);

  IO<float> ratio(named(nullptr, "ratio"));
  // The float is widened as it is. 0.1f is not the double 0.1, so the expectation has to go
  // through the same cast.
  ratio.value.set(0.1f);
  ratio.takeSnapshot();
  EXPECT_EQ(*ratio.snapshot(), static_cast<double>(0.1f));

  IO<std::string> text(named(nullptr, "text"));
  // The cell is preset to 7.5 so that an untouched cell can be told from one overwritten with 0 or
  // with 12 parsed from the text.
  double* cell = text.snapshot();
  *cell = 7.5;
  text.value.set("12");
  text.takeSnapshot();
  EXPECT_EQ(*text.snapshot(), 7.5);
  EXPECT_EQ(text.snapshot(), cell);  // fixed for the IO's life

  IO<std::vector<double>> list(named(nullptr, "list"));
  list.value.set({1.0, 2.0});
  // Lists have no single number to convert, so the cell keeps its initial 0.0.
  list.takeSnapshot();
  EXPECT_EQ(*list.snapshot(), 0.0);
}

TEST_F(IOTest, NonDefaultValues) {
  IO<double> zero(named(nullptr, "zero"));
  EXPECT_FALSE(zero.isNonDefault());  // unset
  zero.value.set(0.0);
  EXPECT_FALSE(zero.isNonDefault());
  zero.value.set(-2.5);
  EXPECT_TRUE(zero.isNonDefault());

  IO<bool> flag(named(nullptr, "flag"));
  flag.value.set(false);
  EXPECT_FALSE(flag.isNonDefault());

  IO<std::string> text(named(nullptr, "text"));
  text.value.set("");
  EXPECT_FALSE(text.isNonDefault());

  IO<std::vector<std::string>> names(named(nullptr, "names"));
  // The number of elements decides for a list, not their content: one element is enough to make it
  // non-default.
  names.value.set(std::vector<std::string>{""});
  EXPECT_TRUE(names.isNonDefault());
  names.value.set(std::vector<std::string>{});
  EXPECT_FALSE(names.isNonDefault());
}

TEST_F(IOTest, BareIOIsRegisteredAsIo) {
  Node* node = NodeFactory::create("io", named(nullptr, "plain"));
  ASSERT_NE(node, nullptr);
  auto* io = dynamic_cast<IOBase*>(node);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->valueTypeName(), "null");
  EXPECT_FALSE(io->isNumeric());
  // The factory hands back a raw pointer and this node has no parent, so the test deletes it.
  delete node;
}

// --- writability and policies ------------------------------------------------------

class PolicyTest : public IOTest {
 protected:
  // A fault interlock under the "develop" write permit revokes it on demand.
  void SetUp() override {
    IOTest::SetUp();
    // The root comes first because the interlock is attached to a permit inside it.
    root = std::make_unique<test::TestRoot>();
    develop_lock = std::make_unique<InterlockIO>(named(&root->permissions().develop.write_permit, "mode_lock"));
  }
  void TearDown() override {
    // IOs and the interlock are attached below the root, so they go before it.
    ios.clear();
    develop_lock.reset();
    root.reset();
    IOTest::TearDown();
  }

  // Writes the attributes into the tree before the IO is constructed from it. A null argument
  // leaves the attribute out altogether, which differs from passing empty text. Callers add their
  // IOs first and then call root->init(), which does the binding. The returned reference stays
  // valid when more IOs are added, since the vector holds pointers.
  IO<double>& addIO(const char* name, const char* permissions, const char* readonly = nullptr) {
    VTree tree = named(root.get(), name);
    if (permissions) tree.set("permissions", permissions);
    if (readonly) tree.set("readonly", readonly);
    ios.push_back(std::make_unique<IO<double>>(tree));
    return *ios.back();
  }

  PermissionPolicy& develop() { return root->permissions().develop; }
  PermissionPolicy& protected_() { return root->permissions().protected_; }

  // Declared first so that it is destroyed last, matching the order in TearDown.
  std::unique_ptr<test::TestRoot> root;
  // Condition state 1 revokes the develop permit and 0 gives it back.
  std::unique_ptr<InterlockIO> develop_lock;
  std::vector<std::unique_ptr<IO<double>>> ios;
};

// How often the policy holds the IO; the root's own system IOs may share the
// policy (the firmware upload is "protected").
long bindings(const PermissionPolicy& policy, IOBase* io) {
  // Kept in a local copy so that begin and end belong to the same sequence.
  const auto ios = policy.ios();
  return std::count(ios.begin(), ios.end(), io);
}

TEST_F(PolicyTest, ReadonlyWinsOverTheGrantAndWritableNotifiesOnlyOnChange) {
  IO<double>& io = addIO("gain", "develop", "true");
  root->init();
  // With the grant in place, the refusals below can come only from readonly.
  ASSERT_TRUE(develop().isWritable());
  EXPECT_EQ(io.policy(), &develop());
  EXPECT_FALSE(io.isWritable());
  EXPECT_FALSE(io.writable.get());
  EXPECT_FALSE(io.value.isWritable());  // outside writers of the value ask the IO

  int notified = 0;
  io.writable.get(EVENT_VALUE_CHANGED).connect([&] { ++notified; });
  io.readonly.set(false);
  EXPECT_TRUE(io.writable.get());
  EXPECT_EQ(notified, 1);

  // The policy's permit is revoked: the IO follows at once.
  develop_lock->setConditionState(1);
  ASSERT_FALSE(develop().isWritable());
  EXPECT_FALSE(io.writable.get());
  EXPECT_EQ(notified, 2);

  // Inputs that do not change the answer notify nobody.
  io.readonly.set(true);
  // The permit is still revoked here, so the answer was already false and an explicit
  // recomputation finds nothing new. Releasing the permit next changes nothing either, because
  // readonly now holds the IO closed.
  io.updateWritable();
  EXPECT_EQ(notified, 2);
  develop_lock->setConditionState(0);
  EXPECT_FALSE(io.writable.get());
  EXPECT_EQ(notified, 2);
  io.readonly.set(false);
  EXPECT_TRUE(io.writable.get());
  EXPECT_EQ(notified, 3);
}

// The IO follows its readonly and permissions fields by every route that
// writes them, without holding an event of its own on either.
TEST_F(PolicyTest, ReadonlyAndPermissionsRebindByEveryRouteWithoutSubscriptions) {
  IO<double>& io = addIO("gain", nullptr);
  root->init();
  EXPECT_EQ(io.readonly.find(EVENT_VALUE_CHANGED), nullptr);
  EXPECT_EQ(io.permissions.find(EVENT_VALUE_CHANGED), nullptr);
  EXPECT_TRUE(io.writable.get());
  io.readonly.setFromText("true");
  EXPECT_FALSE(io.writable.get());
  io.readonly.fromJSON("false");
  EXPECT_TRUE(io.writable.get());
  io.permissions.setFromText("develop");
  EXPECT_EQ(io.policy(), &develop());
  EXPECT_EQ(bindings(develop(), &io), 1);
  develop_lock->setConditionState(1);
  EXPECT_FALSE(io.writable.get());
  io.permissions.fromJSON(R"("")");
  EXPECT_EQ(io.policy(), nullptr);
  EXPECT_EQ(bindings(develop(), &io), 0);
  // The develop permit is still revoked at this point, so a true answer proves that the IO no
  // longer listens to that policy.
  EXPECT_TRUE(io.writable.get());
  develop_lock->setConditionState(0);
}

TEST_F(PolicyTest, MissingPolicyFailsClosedWithAnErrorAndEmptyNamesNone) {
  // Has to exist before root->init(), since the lookup errors are reported while the IOs bind.
  test::CapturedOutput output;
  IO<double>& missing = addIO("typo", "devlop");
  // The text is looked up as one name and not split at the comma, so two existing policies joined
  // this way match neither.
  IO<double>& listed = addIO("listed", "develop,protected");
  IO<double>& empty = addIO("empty", "");
  IO<double>& none = addIO("none", nullptr);
  root->init();
  EXPECT_TRUE(output.contains("Error: Permission policy 'devlop' not found for /typo"));
  EXPECT_TRUE(output.contains("Error: Permission policy 'develop,protected' not found for /listed"));

  EXPECT_EQ(missing.policy(), nullptr);
  EXPECT_FALSE(missing.isWritable());
  EXPECT_FALSE(missing.writable.get());
  EXPECT_FALSE(listed.writable.get());
  EXPECT_TRUE(empty.writable.get());
  EXPECT_TRUE(none.writable.get());

  // Naming an existing policy, or none, opens the IO again.
  missing.permissions.set("protected");
  EXPECT_EQ(missing.policy(), &protected_());
  EXPECT_TRUE(missing.writable.get());
  // Starts from a working binding to show that an unknown name also drops the old policy instead
  // of keeping it.
  missing.permissions.set("nowhere");
  EXPECT_EQ(missing.policy(), nullptr);
  EXPECT_FALSE(missing.writable.get());
  missing.permissions.set("");
  EXPECT_TRUE(missing.writable.get());
}

TEST_F(PolicyTest, ChangingPermissionsMovesTheIOBetweenPolicies) {
  IO<double>& io = addIO("offset", "develop");
  root->init();
  // The root's own settings (the store policies') are bound to it too.
  EXPECT_EQ(bindings(develop(), &io), 1);
  EXPECT_EQ(bindings(protected_(), &io), 0);

  // Both flags are cleared after init, so what is found below was caused by the move.
  develop().hash_stale.value.set(false);
  protected_().hash_stale.value.set(false);
  io.permissions.set("protected");
  EXPECT_EQ(bindings(develop(), &io), 0);
  EXPECT_EQ(bindings(protected_(), &io), 1);
  // A move alters the set of IOs on both sides, so the policy left behind turns stale as well as
  // the one joined.
  EXPECT_TRUE(develop().hash_stale.value.get());
  EXPECT_TRUE(protected_().hash_stale.value.get());

  // The revoked develop permit no longer concerns it.
  develop_lock->setConditionState(1);
  EXPECT_TRUE(io.writable.get());
}

TEST_F(PolicyTest, AValueChangeMarksTheBoundPolicysHashStale) {
  IO<double>& io = addIO("dose", "develop");
  IO<double>& free = addIO("free", nullptr);
  root->init();
  develop().hash_stale.value.set(false);
  // An IO without a policy has no hash to mark, so develop stays clean.
  free.value.set(1.0);
  EXPECT_FALSE(develop().hash_stale.value.get());
  io.value.set(2.0);
  EXPECT_TRUE(develop().hash_stale.value.get());

  // The subscription follows the rebinding.
  io.permissions.set("protected");
  // Cleared after the rebinding, which has itself marked both policies.
  develop().hash_stale.value.set(false);
  protected_().hash_stale.value.set(false);
  io.value.set(3.0);
  EXPECT_FALSE(develop().hash_stale.value.get());
  EXPECT_TRUE(protected_().hash_stale.value.get());
}

// Sessions change permissions and readonly, the control loop changes values
// and a permit flips, all at once: the IO ends bound once, to the last policy.
TEST_F(PolicyTest, BindingsFromSeveralThreadsStayConsistent) {
  IO<double>& io = addIO("shared", "develop");
  root->init();
  // Ends the value and permit loops early once the other two are through; their own limits bound
  // them in any case.
  std::atomic<bool> stop{false};
  std::thread values([&] {
    for (int i = 0; !stop.load() && i < 20000; ++i) io.value.set(static_cast<double>(i));
  });
  std::thread permit([&] {
    for (int i = 0; !stop.load() && i < 2000; ++i) develop_lock->setConditionState(i % 2);
  });
  std::thread readonly([&] {
    // The last pass has i = 1999, which is odd, so readonly ends as false.
    for (int i = 0; i < 2000; ++i) io.readonly.set(i % 2 == 0);
  });
  // Runs on the test's own thread. It also ends at i = 1999, so the final name is "develop"
  // whatever the interleaving.
  for (int i = 0; i < 2000; ++i) io.permissions.set(i % 2 == 0 ? "protected" : "develop");
  readonly.join();
  stop.store(true);
  values.join();
  permit.join();
  // The permit thread may have stopped at either state, so the grant is restored before the final
  // checks.
  develop_lock->setConditionState(0);

  EXPECT_EQ(io.policy(), &develop());
  EXPECT_EQ(bindings(develop(), &io), 1);
  EXPECT_EQ(bindings(protected_(), &io), 0);
  EXPECT_FALSE(io.readonly.get());
  // Recomputes once with the threads gone, so the check rests on the final inputs.
  io.updateWritable();
  EXPECT_TRUE(io.writable.get());
}

TEST_F(IOTest, WithoutARootOnlyReadonlyCounts) {
  test::CapturedOutput output;
  // A plain node at the top offers no policies to look in. The name "develop" is then neither
  // bound nor reported, and the IO stays open, unlike an unknown name below a root.
  Node top(named(nullptr, "top"));
  IO<int> io(named(&top, "level").set("permissions", "develop"));
  top.init();
  EXPECT_EQ(io.policy(), nullptr);
  EXPECT_TRUE(io.writable.get());
  io.readonly.set(true);
  EXPECT_FALSE(io.writable.get());
  EXPECT_FALSE(output.contains("Error:"));
}

TEST_F(IOTest, SymbolsRegisterOnlyInTheRootsTree) {
  test::TestRoot root;
  IO<bool> armed(named(&root, "armed").set("symbol", "armed"));
  IO<bool> quiet(named(&root, "quiet"));
  IO<bool> blank(named(&root, "blank").set("symbol", ""));
  root.init();
  // The IO without a symbol and the one with a blank symbol are both left out.
  EXPECT_EQ(root.expressions.symbolIOs(), std::vector<IOBase*>{&armed});

  armed.value.set(true);
  // Refreshes the registered IOs, so armed gets its 1.0 without a takeSnapshot call of its own.
  root.expressions.updateSnapshots();
  EXPECT_EQ(*armed.snapshot(), 1.0);

  // A detached tree registers nothing.
  Node detached(named(nullptr, "detached"));
  IO<int> lone(named(&detached, "lone").set("symbol", "lone"));
  detached.init();
  // Still just armed: the symbol in the detached tree has not reached this root.
  EXPECT_EQ(root.expressions.symbolIOs().size(), 1u);
}

}  // namespace
