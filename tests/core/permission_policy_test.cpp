/*
 * Drives the permission policies of a test root through operation modes, hashing and validation.
 * IOs join a policy by the text of their "permissions", and the mode decides through the policy's
 * write permit whether they are writable. Permits, colors and the stale flag follow a change at
 * once, while the current hash is recomputed only when a test runs the root's routines by hand.
 * Validation stores the current hash, and the policy counts as validated while the two agree and
 * the current one is not stale. Tests add their IOs before root.init(), or initialise a late one
 * themselves.
 */
#include "core/PermissionPolicy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/IO.h"
#include "core/PermissionManager.h"
#include "core/StringIO.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "std/sha256.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::named;

const char* const kEmptyTextDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A test root whose operation mode is its admin's "mode", with IOs of each
// policy; the manager's hash routine is run by hand.
class PolicyRulesTest : public test::ClockedTest {
 protected:
  // A null text leaves its key out of the tree altogether. The returned reference stays good when
  // more IOs are added, because the vector holds pointers and a growing vector does not move the
  // IOs themselves.
  IO<double>& addIO(const char* name, const char* permissions, const char* readonly = nullptr) {
    VTree tree = named(&root, name);
    if (permissions) tree.set("permissions", permissions);
    if (readonly) tree.set("readonly", readonly);
    ios.push_back(std::make_unique<IO<double>>(tree));
    return *ios.back();
  }
  void setMode(const char* mode) {
    tick();
    root.admin.mode.value.set(mode);
  }
  // The manager's routine: every policy's hash, once.
  void runHashRoutine() {
    // This runs all routines of the root, those of "admin" included, and not the hashing alone.
    for (const auto& routine : root.routines) routine();
  }
  PermissionManager& manager() { return root.permissions(); }

  void TearDown() override {
    // The IOs are children of the root, so they are destroyed while it is still alive and before
    // the base class tears down.
    ios.clear();
    ClockedTest::TearDown();
  }

  // Declared before the IOs, so that the root is also the last to go when the members are
  // destroyed.
  test::TestRoot root;
  std::vector<std::unique_ptr<IO<double>>> ios;
};

TEST_F(PolicyRulesTest, OperationModeDecidesWhichPoliciesAreWritable) {
  IO<double>& develop = addIO("develop_io", "develop");
  IO<double>& protected_io = addIO("protected_io", "protected");
  IO<double>& prescription = addIO("prescription_io", "prescription");
  IO<double>& readonly = addIO("readonly_io", "prescription", "true");
  IO<double>& listed = addIO("listed_io", "develop,protected");
  IO<double>& free = addIO("free_io", nullptr);
  root.init();

  // Modes come back after others have been active, so a permit has to return as well as be
  // withdrawn: develop IOs, for one, lose their permit in product and medical and regain it in the
  // fourth row.
  const struct {
    const char* mode;
    bool develop, protected_, prescription;
  } modes[] = {{"develop", true, true, true},
               {"product", false, true, true},
               {"medical", false, false, true},
               {"develop", true, true, true},
               {"medical", false, false, true},
               {"product", false, true, true}};
  for (const auto& m : modes) {
    setMode(m.mode);
    std::string mode;
    ASSERT_TRUE(root.operationMode(mode));
    EXPECT_EQ(mode, m.mode);
    // "writable" follows at once, without the hash routine.
    EXPECT_EQ(develop.writable.get(), m.develop) << m.mode;
    EXPECT_EQ(protected_io.writable.get(), m.protected_) << m.mode;
    EXPECT_EQ(prescription.writable.get(), m.prescription) << m.mode;
    EXPECT_EQ(develop.isWritable(), m.develop) << m.mode;
    EXPECT_EQ(manager().isWritable("develop"), m.develop) << m.mode;
    EXPECT_EQ(manager().isWritable("protected"), m.protected_) << m.mode;
    // Its policy is writable in all three modes, so the IO's own "readonly" is what holds it back
    // here.
    EXPECT_FALSE(readonly.writable.get()) << m.mode;
    // The text is not split at the comma. In develop mode both names are writable alone, yet the
    // list is not, whereas an empty text or none at all means no restriction.
    EXPECT_FALSE(listed.writable.get()) << m.mode;
    EXPECT_FALSE(manager().isWritable("develop,protected")) << m.mode;
    EXPECT_TRUE(manager().isWritable("")) << m.mode;
    EXPECT_TRUE(free.writable.get()) << m.mode;
    EXPECT_TRUE(root.admin.mode.writable.get()) << m.mode;  // the mode is a "prescription" IO
  }
}

TEST_F(PolicyRulesTest, ModeInterlocksSitUnderTheWritePermits) {
  root.init();
  // The cast gives null both for a missing child and for one of another type, so the assertions
  // below must come before the locks are used.
  auto* develop_lock = dynamic_cast<InterlockIO*>(manager().develop.write_permit.findChild("system_mode_interlock"));
  auto* protected_lock =
      dynamic_cast<InterlockIO*>(manager().protected_.write_permit.findChild("system_mode_interlock"));
  ASSERT_NE(develop_lock, nullptr);
  ASSERT_NE(protected_lock, nullptr);
  // The prescription policy is writable in every tested mode and therefore needs no mode
  // interlock.
  EXPECT_EQ(manager().prescription.write_permit.findChild("system_mode_interlock"), nullptr);
  for (InterlockIO* lock : {develop_lock, protected_lock}) {
    EXPECT_EQ(lock->label.get(), "Mode Interlock");
    EXPECT_EQ(lock->detail.get(), "The system mode must be in the correct state to write this policy.");
    EXPECT_TRUE(lock->propagating.isFalse());
  }
  // The text states when the permit is lost, not when it is given. In product mode the first
  // condition holds and the second does not, so develop IOs are locked and protected ones stay
  // writable.
  EXPECT_EQ(develop_lock->conditionText(), "Operation Mode != develop");
  EXPECT_EQ(protected_lock->conditionText(), "Operation Mode == medical");
}

TEST_F(PolicyRulesTest, ALiveDataSetOfADevelopValueInProductModeChangesNothing) {
  IO<double>& gain = addIO("gain", "develop");
  root.init();
  gain.value.set(1.5);
  JSONSubscriptionSession session;
  // What the session sends back is dropped; the test looks only at the value of the IO.
  session.writer_lambda = [](StringView, bool) {};
  setMode("product");
  // The same message is sent in both modes, so the mode alone explains why 1.5 stays here and 7
  // arrives later.
  session.parseIncomingMessage(R"({"event":"set","data":{"/gain/value":7}})");
  EXPECT_EQ(gain.value.get(), 1.5);
  setMode("develop");
  session.parseIncomingMessage(R"({"event":"set","data":{"/gain/value":7}})");
  EXPECT_EQ(gain.value.get(), 7);
}

TEST_F(PolicyRulesTest, ManagerListsThePoliciesAndHashesThemOnceASecond) {
  // Being a child of the manager is enough to be listed; the new policy comes after the three
  // built-in ones.
  PermissionPolicy extra(named(&manager(), "extra").set("label", "Extra Policy"));
  root.init();
  EXPECT_EQ(manager().getLabel(), "System Configuration Control");
  std::vector<std::string> names;
  for (const PermissionPolicy* policy : manager().policies()) names.push_back(policy->name.get());
  EXPECT_EQ(names, (std::vector<std::string>{"develop", "protected", "prescription", "extra"}));
  // Beside the hash routine, the store manager of "admin" runs its own, also
  // once a second, and the clock of "admin" ten times a second, all at
  // priority 5.
  ASSERT_EQ(root.routines.size(), 3u);
  std::vector<std::uint16_t> periods = root.routine_periods;
  // Sorted because the order in which the routines were registered does not matter here.
  std::sort(periods.begin(), periods.end());
  EXPECT_EQ(periods, (std::vector<std::uint16_t>{100, 1000, 1000}));
  EXPECT_EQ(root.routine_priorities, (std::vector<int>{5, 5, 5}));
  EXPECT_EQ(manager().findPolicy("extra"), &extra);
  // This is the name of a child inside each policy, not of a policy, so the search must not find
  // it.
  EXPECT_EQ(manager().findPolicy("hash_stale"), nullptr);
  EXPECT_EQ(manager().findPolicy(""), nullptr);

  // Its own validate button is a policy's first IO; without any IO the
  // policy hashes the empty text.
  EXPECT_TRUE(extra.current_hash.isUnset());
  EXPECT_TRUE(extra.hash_stale.isTrue());
  runHashRoutine();
  EXPECT_FALSE(extra.hash_stale.isTrue());
  // Each value is written as its length, a colon and its text; the button's "false" has 5
  // characters.
  EXPECT_EQ(extra.hashInput(), "5:false");
  EXPECT_EQ(extra.current_hash.value.get(), sha256_hex("5:false"));
  extra.removeIO(extra.validate_button);
  // Losing an IO changes the hash input just as a new value does, so the policy turns stale at
  // once.
  EXPECT_TRUE(extra.hash_stale.isTrue());
  runHashRoutine();
  EXPECT_EQ(extra.hashInput(), "");
  EXPECT_EQ(extra.current_hash.value.get(), kEmptyTextDigest);

  HTML out("div");
  manager().renderContentHTML(out);
  std::vector<const HTML*> details;
  test::collect(out, "details", details);
  // One section for each of the four policies is the least to expect; the check leaves room for
  // nested ones.
  EXPECT_GE(details.size(), 4u);
}

TEST_F(PolicyRulesTest, HashSeparatesTheValuesAndFollowsTheBindingOrder) {
  PermissionPolicy extra(named(&manager(), "extra"));
  IO<int> a(named(&root, "a").set("permissions", "extra"));
  IO<int> b(named(&root, "b").set("permissions", "extra"));
  root.init();
  a.value.set(1);
  b.value.set(23);
  runHashRoutine();
  // The validate button is the policy's own first IO.
  ASSERT_EQ(extra.ios().size(), 3u);
  EXPECT_EQ(extra.ios()[0], &extra.validate_button);
  // Read as 5:false, 1:1 and 2:23, in the order in which the IOs joined the policy.
  EXPECT_EQ(extra.hashInput(), "5:false1:12:23");
  EXPECT_EQ(extra.current_hash.value.get(), sha256_hex("5:false1:12:23"));
  const std::string one_and_twenty_three = extra.current_hash.value.get();

  // Without the lengths, 1 and 23 would run together as 123 just like 12 and 3. With them the
  // texts differ: 1:12:23 against 2:121:3.
  a.value.set(12);
  b.value.set(3);
  runHashRoutine();
  EXPECT_EQ(extra.hashInput(), "5:false2:121:3");
  EXPECT_NE(extra.current_hash.value.get(), one_and_twenty_three);

  // The same values bound the other way round.
  a.value.set(1);
  b.value.set(23);
  tick();
  // Clearing the permissions takes the IO out of the policy, and setting them again puts it at the
  // end, behind b. The hash therefore depends on the order of joining as well as on the values.
  a.permissions.set("");
  a.permissions.set("extra");
  runHashRoutine();
  EXPECT_EQ(extra.hashInput(), "5:false2:231:1");
  EXPECT_NE(extra.current_hash.value.get(), one_and_twenty_three);
}

TEST_F(PolicyRulesTest, ChangesShowAtOnceAndTheHashWithinTheNextRun) {
  IO<double>& dose = addIO("dose", "protected");
  root.init();
  dose.value.set(2.0);
  setMode("product");
  PermissionPolicy& policy = manager().protected_;
  // The hash has to exist before the button is pressed, since validation stores the current one.
  runHashRoutine();
  policy.validate_button.value.set(true);
  // The button is itself one of the hashed IOs, so the routine runs once more before the
  // comparison: after a press the two hashes must still agree.
  runHashRoutine();
  const std::string validated = policy.validated_hash.value.get();
  EXPECT_EQ(validated, policy.current_hash.value.get());
  EXPECT_EQ(policy.validated_hash.store.get(), "admin");
  EXPECT_TRUE(policy.hash_validated.isTrue());
  EXPECT_EQ(policy.state.value.get(), "mutable_valid");
  EXPECT_EQ(policy.state.color.get(), "green");

  tick();
  dose.value.set(3.0);
  EXPECT_TRUE(policy.hash_stale.isTrue());
  // The old current hash still equals the validated one at this moment. The stale flag is what
  // keeps the policy from passing as validated until the next run.
  EXPECT_FALSE(policy.hash_validated.isTrue());
  EXPECT_EQ(policy.state.value.get(), "mutable");
  EXPECT_EQ(policy.state.color.get(), "gold");
  EXPECT_EQ(policy.current_hash.value.get(), validated);  // not yet recomputed
  runHashRoutine();
  EXPECT_NE(policy.current_hash.value.get(), validated);
  EXPECT_FALSE(policy.hash_validated.isTrue());

  tick();
  // Going back to 2.0 restores the old hash, as it depends on the values and not on when they were
  // set. The policy is valid again without a second press.
  dose.value.set(2.0);
  runHashRoutine();
  EXPECT_EQ(policy.current_hash.value.get(), validated);
  EXPECT_TRUE(policy.hash_validated.isTrue());
  EXPECT_EQ(policy.state.value.get(), "mutable_valid");
}

TEST_F(PolicyRulesTest, ValidateOnlyWhileTheWritePermitIsGranted) {
  IO<double>& dose = addIO("dose", "protected");
  root.init();
  dose.value.set(2.0);
  PermissionPolicy& policy = manager().protected_;

  setMode("medical");
  // The hash is computed even while the permit is revoked; only validating it is refused.
  runHashRoutine();
  EXPECT_TRUE(policy.validate_button.readonly.get());
  EXPECT_EQ(policy.validate_button.color.get(), "gray");
  EXPECT_FALSE(policy.validate_button.writable.get());
  // Both ways in are tried, the direct call and the button, and neither may store a hash while the
  // permit is revoked.
  policy.validate();
  policy.validate_button.value.set(true);
  EXPECT_TRUE(policy.validated_hash.isUnset());
  EXPECT_EQ(policy.state.value.get(), "immutable");
  EXPECT_EQ(policy.state.color.get(), "gray");

  setMode("product");
  EXPECT_FALSE(policy.validate_button.readonly.get());
  EXPECT_EQ(policy.validate_button.color.get(), "gold");
  EXPECT_EQ(policy.state.value.get(), "mutable");
  EXPECT_EQ(policy.state.color.get(), "gold");
  // No routine has run since the mode changed; the hash computed in medical mode is still current
  // and is the one stored.
  policy.validate();
  EXPECT_EQ(policy.validated_hash.value.get(), policy.current_hash.value.get());
  EXPECT_EQ(policy.state.value.get(), "mutable_valid");

  setMode("medical");
  // The state joins two separate facts: "mutable" or "immutable" comes from the permit, and
  // "_valid" from the hash. Leaving product mode takes away the permit but not the validation, and
  // a valid policy is green either way.
  EXPECT_EQ(policy.state.value.get(), "immutable_valid");
  EXPECT_EQ(policy.state.color.get(), "green");
}

TEST_F(PolicyRulesTest, ChildrenAndTexts) {
  root.init();
  PermissionPolicy& policy = manager().develop;
  EXPECT_EQ(policy.icon.get(), "endorsed");
  // The button belongs to the policy it validates, which is why it appears among the policy's own
  // IOs and in its hash.
  EXPECT_EQ(policy.validate_button.permissions.get(), "develop");
  EXPECT_EQ(policy.validate_button.label.get(), "Validate");
  EXPECT_EQ(policy.validate_button.icon.get(), "endorsed");
  EXPECT_TRUE(policy.validate_button.confirm.isTrue());
  EXPECT_TRUE(policy.hash_stale.readonly.get());
  EXPECT_TRUE(policy.hash_validated.readonly.get());
  EXPECT_TRUE(policy.current_hash.readonly.get());
  EXPECT_TRUE(policy.validated_hash.readonly.get());
  EXPECT_EQ(policy.write_permit.label.get(), "Write Permit");

  HTML out("div");
  policy.renderContentHTML(out);
  const std::string html = test::written(out);
  for (const char* path : {"/admin/permission/develop/hash_stale", "/admin/permission/develop/hash_validated",
                           "/admin/permission/develop/validate_button", "/admin/permission/develop/current_hash",
                           "/admin/permission/develop/validated_hash"})
    EXPECT_NE(html.find(path), std::string::npos) << path;

  markdown::Document cls, type;
  policy.describeClass(cls);
  policy.describeType(type);
  EXPECT_NE(cls.str().find("This type of component is a policy that controls the write access to a group of IOs "
                           "using the write permit."),
            std::string::npos);
  EXPECT_NE(type.str().find("no greater than 1 second later."), std::string::npos);
}

TEST_F(PolicyRulesTest, DestroyedIOsLeaveTheirPolicy) {
  root.init();
  PermissionPolicy& policy = manager().prescription;
  const std::size_t before = policy.ios().size();
  {
    IO<double> brief(named(&root, "brief").set("permissions", "prescription"));
    // The root is already initialised, so this IO has to be initialised by itself to join the
    // policy.
    brief.init();
    EXPECT_EQ(policy.ios().size(), before + 1);
  }
  EXPECT_EQ(policy.ios().size(), before);
  runHashRoutine();  // reads only live IOs
}

}  // namespace
