/*
 * Checks the behaviour of single-value fields: change detection, time stamps, text, JSON and
 * MessagePack forms, traits, writability, rendering and subscriptions. The fixture sets the cached
 * clock by hand, so each stamp a field takes from it is known in advance. Small vertex and field
 * classes stand in for nodes and their members, and countChanges() counts notifications. Most of
 * the rules rest on the stamp: a field whose stamp is 0 counts as unset, and its first set is a
 * change whatever the value.
 */
#include "core/Field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/AttributeFields.h"
#include "core/IO.h"
#include "core/ProxyField.h"
#include "core/StringField.h"
#include "core/ValueField.h"
#include "core/subs/FieldSubscription.h"
#include "formats/Format.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"

namespace {

// Fields stamp with the cached clock: each test sets it and restores it.
class FieldTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = xtime::cached_ns.load(); }
  void TearDown() override { xtime::cached_ns.store(saved_); }
  static void clock(std::uint64_t ns) { xtime::cached_ns.store(ns); }

 private:
  std::uint64_t saved_ = 0;
};

// Counts the notifications of a field.
template <typename F>
int* countChanges(F& field) {
  // The counters outlive the call because the subscriber keeps a raw pointer to one. Holding each
  // int through a unique_ptr keeps its address fixed when the vector grows.
  static thread_local std::vector<std::unique_ptr<int>> counters;
  counters.push_back(std::make_unique<int>(0));
  int* counter = counters.back().get();
  field.get(EVENT_VALUE_CHANGED).connect([counter] { ++*counter; });
  return counter;
}

// A named vertex standing in for a node: writability and a name.
class Owner : public Vertex {
 public:
  explicit Owner(std::string name, bool writable = true) : name_(std::move(name)), writable_(writable) {}
  const char* getName() const override { return name_.c_str(); }
  bool isWritable() const override { return writable_; }
  void setWritable(bool writable) { writable_ = writable; }

 private:
  std::string name_;
  bool writable_;
};

// A plain field given a name, as the value and attribute classes do.
template <typename T>
class NamedField : public Field<T> {
 public:
  // name_ is initialised before the body runs, so getName() already answers when the field is
  // entered into its owner. A null owner leaves the field without a parent.
  explicit NamedField(std::string name, Vertex* owner = nullptr) : name_(std::move(name)) { this->setParent(owner); }
  const char* getName() const override { return name_.c_str(); }

 private:
  std::string name_;
};

TEST_F(FieldTest, PipeCopiesNowNarrowedThenFollowsEveryChangeUntilCut) {
  clock(1000);
  NamedField<double> period("sample_period");
  period.set(0.1);
  IO<float> target(VTree().set("name", "period"));
  const Disconnector cut = period.pipe(target);
  // 0.1 has no exact binary form, so the double and the float differ, and equality with 0.1f shows
  // that the value was narrowed to the target's type.
  EXPECT_EQ(target.value.get(), 0.1f);
  EXPECT_FALSE(target.value.isUnset());
  clock(2000);
  period.set(0.25);
  EXPECT_EQ(target.value.get(), 0.25f);
  // From here the source moves on to 0.5 while the target stays at 0.25.
  cut();
  clock(3000);
  period.set(0.5);
  EXPECT_EQ(target.value.get(), 0.25f);

  // An integer into a double IO.
  NamedField<int> count("count");
  count.set(7);
  IO<double> wide(VTree().set("name", "wide"));
  count.pipe(wide);
  EXPECT_EQ(wide.value.get(), 7.0);
}

TEST_F(FieldTest, FirstSetOfZeroValueStampsAndNotifiesSecondEqualSetDoesNothing) {
  clock(100);
  Field<int> number;
  Field<bool> flag;
  Field<std::string> text;
  Field<std::vector<double>> list;
  int* numberChanges = countChanges(number);
  int* flagChanges = countChanges(flag);
  int* textChanges = countChanges(text);
  int* listChanges = countChanges(list);
  EXPECT_TRUE(number.isUnset());

  // Each value equals what a new field already holds. The sets still count, because an unset field
  // takes its first set as a change.
  number.set(0);
  flag.set(false);
  text.set("");
  list.set({});
  for (FieldBase* field : std::initializer_list<FieldBase*>{&number, &flag, &text, &list}) {
    EXPECT_FALSE(field->isUnset());
    EXPECT_EQ(field->timestamp(), 100u);
  }

  // The clock moves on so that a wrong restamp would show: after equal sets the stamp must still
  // read 100.
  clock(200);
  number.set(0);
  flag.set(false);
  text.set(std::string());
  list.set(std::vector<double>{});
  EXPECT_EQ(*numberChanges, 1);
  EXPECT_EQ(*flagChanges, 1);
  EXPECT_EQ(*textChanges, 1);
  EXPECT_EQ(*listChanges, 1);
  EXPECT_EQ(number.timestamp(), 100u);

  number.set(7);
  list.set({1.0, 2.0});
  EXPECT_EQ(*numberChanges, 2);
  EXPECT_EQ(*listChanges, 2);
  EXPECT_EQ(number.timestamp(), 200u);
  EXPECT_EQ(number.get(), 7);
}

TEST_F(FieldTest, NaNAlwaysChangesAndSignedZerosAreEqual) {
  clock(5);
  Field<double> value;
  int* changes = countChanges(value);
  // NaN is not equal to itself, so the comparison that suppresses repeated values lets both sets
  // through.
  value.set(std::nan(""));
  value.set(std::nan(""));
  EXPECT_EQ(*changes, 2);

  value.set(-0.0);
  EXPECT_EQ(*changes, 3);
  // 0.0 == -0.0 holds, so this set is dropped whole: no notification, and the stored value keeps
  // its sign bit.
  value.set(0.0);
  EXPECT_EQ(*changes, 3);
  EXPECT_TRUE(std::signbit(value.get()));

  Field<std::vector<double>> list;
  int* listChanges = countChanges(list);
  // Vectors compare element by element, so a NaN inside makes two such lists differ as well.
  list.set({std::nan("")});
  list.set({std::nan("")});
  EXPECT_EQ(*listChanges, 2);
}

TEST_F(FieldTest, SetWhileTheCachedClockReadsZeroLeavesTheFieldUnset) {
  // A stamp of 0 is also the mark for unset. The value is stored and subscribers are told, yet the
  // field goes on reporting itself as unset.
  clock(0);
  Field<int> value;
  int* changes = countChanges(value);
  value.set(3);
  EXPECT_TRUE(value.isUnset());
  EXPECT_EQ(value.get(), 3);
  EXPECT_EQ(*changes, 1);
  // With false an unset field has no content; with true it counts even so.
  EXPECT_FALSE(value.hasContent(false, ""));
  EXPECT_TRUE(value.hasContent(true, ""));
}

TEST_F(FieldTest, EmptySubscriberRaisesAfterTheValueIsStored) {
  clock(9);
  Field<int> value;
  // Calling an empty std::function throws std::bad_function_call. The exception leaves set() from
  // the notification, which runs after the value and the stamp are in place, so both are kept.
  value.get(EVENT_VALUE_CHANGED).connect(std::function<void()>());
  EXPECT_THROW(value.set(4), std::bad_function_call);
  EXPECT_EQ(value.get(), 4);
  EXPECT_EQ(value.timestamp(), 9u);
}

TEST_F(FieldTest, TextJsonAndListForms) {
  clock(10);
  Field<std::vector<int>> list;
  EXPECT_EQ(list.toJSON(), "[]");
  EXPECT_EQ(list.toText(), "");
  list.setFromText("1,2,3");
  EXPECT_EQ(list.get(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.toText(), "1,2,3");
  EXPECT_EQ(list.toJSON(), "[1,2,3]");
  list.fromJSON("[4, 5]");
  EXPECT_EQ(list.toText(), "4,5");

  Field<std::string> text;
  EXPECT_EQ(text.toJSON(), "\"\"");
  // The raw string hands over backslash sequences as typed. setFromText resolves them into a quote
  // and a newline, toText gives the plain characters, and toJSON escapes them again.
  text.setFromText(R"(say \"hi\"\nnow)");
  EXPECT_EQ(text.get(), "say \"hi\"\nnow");
  EXPECT_EQ(text.toText(), "say \"hi\"\nnow");
  EXPECT_EQ(text.toJSON(), R"("say \"hi\"\nnow")");
  text.fromJSON(R"("a\\b")");
  EXPECT_EQ(text.get(), "a\\b");

  Field<double> number;
  EXPECT_EQ(number.toJSON(), "0");
  number.setFromText("2.5");
  EXPECT_EQ(number.toText(), "2.5");
  number.setFromText("garbage");  // a rejected text keeps the value
  EXPECT_EQ(number.get(), 2.5);
  number.fromJSON("4");
  EXPECT_EQ(number.toJSON(), "4");

  Field<bool> flag;
  flag.setFromText("true");
  EXPECT_TRUE(flag.get());
  EXPECT_EQ(flag.toJSON(), "true");

  Field<std::vector<bool>> bits;
  bits.setFromText("true,false");
  EXPECT_EQ(bits.toJSON(), "[true,false]");

  Field<std::vector<std::string>> names;
  // The space inside "b c" survives; the text form joins the elements with commas and drops the
  // quotes.
  names.fromJSON(R"(["a","b c"])");
  EXPECT_EQ(names.toText(), "a,b c");
  EXPECT_EQ(names.toJSON(), R"(["a","b c"])");
}

TEST_F(FieldTest, SamplesAndTimestampForms) {
  clock(1000);
  Field<double> value;
  value.set(3.5);
  EXPECT_EQ(value.toJSONSample(), "[3.5,1000]");
  EXPECT_EQ(value.toTextSample(';'), "3.5;1000");
  EXPECT_EQ(value.timestampText(), "1000");
  EXPECT_EQ(value.timestampJSON(), "1000");
  // MessagePack: float64 3.5 then uint16 1000.
  EXPECT_EQ(value.toMsgPackSample(), std::string("\xcb\x40\x0c\x00\x00\x00\x00\x00\x00\xcd\x03\xe8", 12));
  value.set(2.0);  // whole floating values go out as integers
  // 2 fits MessagePack's one-byte positive integer, so the packed value is the single byte 0x02
  // instead of a float64 of nine bytes.
  EXPECT_EQ(value.toMsgPack(), std::string("\x02", 1));
  // 0xcd announces a uint16 and 0x03e8 is 1000, still the stamp of the clock set at the top.
  EXPECT_EQ(value.timestampMsgPack(), std::string("\xcd\x03\xe8", 3));

  Field<std::string> text;
  text.set("x");
  // The text already in the string must survive: the writer appends, and it returns the stamp of
  // the sample it wrote.
  std::string out = "keep:";
  EXPECT_EQ(text.writeJSONSample(out), 1000u);
  EXPECT_EQ(out, "keep:[\"x\",1000]");
}

TEST_F(FieldTest, CellsFollowTheValueType) {
  clock(1);
  // The by-value parameter makes decltype(value) a plain type, so the argument's own type selects
  // the field type; hence the casts below.
  auto cell = [](auto value) {
    Field<decltype(value)> field;
    field.set(value);
    return field.toCell();
  };
  EXPECT_EQ(cell(true), 1u);
  EXPECT_EQ(cell(false), 0u);
  // Signed types are widened with their sign, so -1 fills all 32 bits, while an unsigned 255 stays
  // 255.
  EXPECT_EQ(cell(static_cast<signed char>(-1)), 0xFFFFFFFFu);
  EXPECT_EQ(cell(static_cast<unsigned char>(255)), 255u);
  EXPECT_EQ(cell(static_cast<short>(-2)), 0xFFFFFFFEu);
  EXPECT_EQ(cell(static_cast<unsigned short>(65535)), 65535u);
  EXPECT_EQ(cell(-5), static_cast<std::uint32_t>(-5));
  EXPECT_EQ(cell(4000000000u), 4000000000u);
  // Only the low 32 bits are kept: 2^32 + 5 becomes 5.
  EXPECT_EQ(cell((1ull << 32) + 5), 5u);
  EXPECT_EQ(cell(1.5f), 0x3FC00000u);
  // A double is narrowed to float first, and the cell holds that float's bit pattern, hence the
  // same result as for 1.5f.
  EXPECT_EQ(cell(1.5), 0x3FC00000u);
  // Strings and lists have no cell form and give 0, even when the text reads as a number.
  EXPECT_EQ(cell(std::string("12")), 0u);
  EXPECT_EQ(cell(std::vector<int>{1}), 0u);
}

TEST_F(FieldTest, FormattedValues) {
  clock(1);
  auto formatted = [](const auto& value, const char* format) {
    Field<std::decay_t<decltype(value)>> field;
    field.set(value);
    // Starting with "<" shows that formatValue appends, and that a failed format adds nothing.
    std::string out = "<";
    field.formatValue(out, format);
    return out;
  };
  EXPECT_EQ(formatted(3.14159, "{:.2f}"), "<3.14");
  EXPECT_EQ(formatted(true, "{}"), "<1");
  // Formatted as a number; as a character this would come out as "A".
  EXPECT_EQ(formatted(static_cast<signed char>(65), "{}"), "<65");
  EXPECT_EQ(formatted(std::string("ab"), "[{}]"), "<[ab]");
  // The format is applied to each element by itself and the results are joined with commas.
  EXPECT_EQ(formatted(std::vector<int>{1, 22}, "{:03d}"), "<001,022");
  EXPECT_EQ(formatted(std::vector<bool>{true, false}, "{}"), "<1,0");
  EXPECT_EQ(formatted(std::vector<std::string>{}, "{}"), "<");

  // Declared before the failing calls so that it catches their message. An integer format for a
  // floating value is reported in the log instead of being thrown to the caller.
  test::CapturedOutput log;
  EXPECT_EQ(formatted(1.5f, "{:d}"), "<");
  EXPECT_EQ(formatted(std::vector<double>{1.5, 2.5}, "{:d}"), "<");
  EXPECT_TRUE(log.contains("Format error !"));
}

TEST_F(FieldTest, UnitsConvertThroughTheUnitTable) {
  clock(1);
  UnitsField units;
  EXPECT_EQ(units.converterTo("V")(5.0), 5.0);  // unset: unchanged
  EXPECT_EQ(units.converterFrom("V")(5.0), 5.0);
  units.set("mV");
  EXPECT_DOUBLE_EQ(units.converterTo("V")(1500.0), 1.5);
  EXPECT_DOUBLE_EQ(units.converterFrom("V")(1.5), 1500.0);
  EXPECT_EQ(units.baseUnit(), "V");
  // A unit the table does not know is its own base unit.
  units.set("furlong");
  EXPECT_EQ(units.baseUnit(), "furlong");
}

TEST_F(FieldTest, TraitsAndInputChoices) {
  struct Row {
    const FieldBase* field;
    const char* inputType;
    const char* valueAttribute;
    const char* format;
    bool number;
  };
  Field<bool> flag;
  Field<unsigned short> word;
  Field<float> single;
  Field<double> real;
  Field<std::string> text;
  Field<std::vector<int>> list;
  TypeField type;
  const Row rows[] = {
      {&flag, "checkbox", "checked", "d", true},  {&word, "number", "value", "d", true},
      {&single, "number", "value", ".5~g", true}, {&real, "number", "value", ".5~g", true},
      {&text, "text", "value", "", false},         {&list, "text", "value", "", false},
      {&type, "text", "value", "", false},
  };
  for (const Row& row : rows) {
    // The loop runs the same checks for all rows, so a failure needs the type name to show which
    // row it belongs to.
    SCOPED_TRACE(row.field->typeName());
    EXPECT_STREQ(row.field->inputType(), row.inputType);
    EXPECT_STREQ(row.field->inputValueAttribute(), row.valueAttribute);
    EXPECT_STREQ(row.field->defaultFormat(), row.format);
    EXPECT_STREQ(row.field->inputStep(), "any");
    EXPECT_EQ(row.field->isNumber(), row.number);
  }
  // bool counts as an integer as well, which agrees with its "d" format and its number flag in the
  // table.
  EXPECT_TRUE(flag.isBool() && flag.isInteger() && !flag.isFloatingPoint());
  EXPECT_TRUE(real.isDouble() && real.isFloatingPoint());
  EXPECT_FALSE(single.isDouble());
  EXPECT_TRUE(text.isString());
  EXPECT_FALSE(list.isString());
}

TEST_F(FieldTest, WritabilityByNameAndParent) {
  Owner io("io");
  NamedField<double> value("value", &io);
  NamedField<std::string> label("label", &io);
  NamedField<std::string> detail("detail", &io);
  UnitsField units(&io);
  NameField name(&io);
  IconField icon(&io);
  TypeField type(&io);
  EXPECT_TRUE(value.isWritable());
  EXPECT_TRUE(label.isWritable());
  EXPECT_TRUE(detail.isWritable());
  EXPECT_TRUE(units.isWritable());
  // Name, icon and type stay read-only under a writable owner; the other fields here follow the
  // owner.
  EXPECT_FALSE(name.isWritable());
  EXPECT_FALSE(icon.isWritable());
  EXPECT_FALSE(type.isWritable());

  // The fields ask their owner on each call, so the change is seen without touching them.
  io.setWritable(false);
  EXPECT_FALSE(value.isWritable());
  EXPECT_FALSE(units.isWritable());

  // Without a parent there is nobody to forbid writing.
  NamedField<int> orphan("value");
  EXPECT_TRUE(orphan.isWritable());
  ValueField<int> ioValue;
  EXPECT_TRUE(ioValue.isWritable());
  EXPECT_STREQ(ioValue.getName(), "value");
}

// A field has no children: one entered into it is left out, and every walk
// and lookup below a field finds nothing, while its owner still holds it.
TEST_F(FieldTest, FieldTakesNoChildren) {
  Owner owner("owner");
  NamedField<int> number("number", &owner);
  NamedField<int> inner("inner", &number);
  EXPECT_EQ(owner.findChild("number"), &number);
  EXPECT_TRUE(number.children().empty());
  EXPECT_EQ(number.findChild("inner"), nullptr);
  EXPECT_EQ(owner.findPath("number/inner"), nullptr);
  int walked = 0;
  number.forEachChild([&](Vertex*) { ++walked; });
  // The typed walk is tried beside the plain one, since both have to find the field childless.
  number.forEachChild<Vertex>([&](Vertex*) { ++walked; });
  EXPECT_EQ(walked, 0);
  std::vector<Vertex*> all;
  owner.forEachChildRecursive<Vertex>([&](Vertex* vertex) { all.push_back(vertex); });
  // The recursive walk starts with the vertex it is called on, then reaches number and stops
  // there: inner is absent.
  EXPECT_EQ(all, (std::vector<Vertex*>{&owner, &number}));
  number.deleteDynamicChildren();
  EXPECT_EQ(owner.findChild("number"), &number);
}

TEST_F(FieldTest, AgeIsZeroWhileUnsetAndWhenTheClockSteppedBack) {
  Field<int> value;
  EXPECT_EQ(value.age(), 0u);
  // A stamp ahead of the wall clock, as after the clock was set back.
  clock(xtime::now_ns() + 3600ull * 1000000000ull);
  // The stamp lies an hour ahead of the wall clock. An unsigned difference would wrap to a huge
  // number, so the age has to be held at 0.
  value.set(1);
  EXPECT_EQ(value.age(), 0u);

  clock(xtime::now_ns() - 2000000000ull);
  value.set(2);
  // Real time passes between the stamp and this call, so the age is at least the two seconds set
  // above. The upper bound is loose to leave room for a slow run.
  EXPECT_GE(value.age(), 2000000000u);
  EXPECT_LT(value.age(), 3600ull * 1000000000ull);
}

// Answers every get of a double with 2.5 and records the puts.
class RecordingFormat : public FormatBounds {
 public:
  using FormatBounds::get;
  using FormatBounds::put;
  // Overriding one overload hides the base's other get and put overloads, so the using
  // declarations above bring them back.
  void get(double& value) override { value = 2.5; }
  void get(std::string& value) override { value = "from format"; }
  void put(const double& value) override {
    // std::to_string prints six decimals, so 1.25 is recorded as "1.250000". The call is then
    // passed on to the base class.
    puts.push_back(std::to_string(value));
    FormatBounds::put(value);
  }
  void put(const std::string& value) override {
    puts.push_back(value);
    FormatBounds::put(value);
  }
  void memberName(const char* name) override { puts.push_back(std::string("member ") + name); }
  void endMembers() override { puts.push_back("end"); }
  std::vector<std::string> puts;
};

TEST_F(FieldTest, VisitorPutsOnceAndSetsByTheRule) {
  clock(50);
  Owner node("node");
  NamedField<double> gain("gain", &node);
  NamedField<double> offset("offset", &node);
  gain.set(1.25);

  RecordingFormat format;
  node.visitGet(format);
  // offset has never been set, so the walk leaves it out, its member name included.
  EXPECT_EQ(format.puts, (std::vector<std::string>{"member gain", "1.250000", "end"}));

  int* changes = countChanges(offset);
  offset.visitSet(format);
  EXPECT_EQ(offset.get(), 2.5);
  EXPECT_EQ(offset.timestamp(), 50u);
  // The format answers 2.5 again, which equals the stored value, so the visitor path follows the
  // same rule as set() and the count stays at 1.
  offset.visitSet(format);
  EXPECT_EQ(*changes, 1);

  FormatBounds bounds;
  Field<std::vector<bool>> bits;
  bits.set(std::vector<bool>(10, true));
  bits.visitGet(bounds);
  // The bounds count one per element, 10 here, and isArray marks the value as a list.
  EXPECT_EQ(bounds.count, 10u);
  EXPECT_EQ(bounds.isArray, 1u);
}

TEST_F(FieldTest, TextFieldTests) {
  clock(3);
  StringField text;
  // An unset text equals nothing, not even "", though isEmpty() is already true. Once "" has been
  // set, equals("") holds while hasText() is still false.
  EXPECT_FALSE(text.equals(""));
  EXPECT_TRUE(text.isEmpty());
  text.set("");
  EXPECT_TRUE(text.equals(""));
  EXPECT_FALSE(text.hasText());
  text.set(StringView("abc"));
  EXPECT_TRUE(text.equals("abc"));
  EXPECT_FALSE(text.equals("ab"));
  EXPECT_TRUE(text.hasText());
  EXPECT_EQ(text.read([](const std::string& value) { return value.size(); }), 3u);
  EXPECT_EQ(text.ownerValue(), "abc");
}

// A computed text kept by its test, as an owner keeps what its proxy shows.
class StoredProxy : public ProxyField<std::string> {
 public:
  // Only a reference is kept, so the string must outlive the proxy.
  explicit StoredProxy(std::string& stored) : stored_(stored) {}
  // This override would hide the get that takes an event, which countChanges() needs, hence the
  // using declaration after it.
  std::string get() const override { return stored_; }
  using ProxyField<std::string>::get;

 protected:
  // Both setFromText and fromJSON end here with the decoded text: a\"b typed as text arrives as
  // a"b.
  void accept(const std::string& text) override { stored_ = text; }

 private:
  std::string& stored_;
};

TEST_F(FieldTest, ProxyFieldIsAlwaysSetAndForwardsToItsOwner) {
  std::string stored = "initial";
  StoredProxy proxy(stored);
  // Unlike a plain field, a proxy counts as set although its time stamp is 0.
  EXPECT_FALSE(proxy.isUnset());
  EXPECT_EQ(proxy.timestamp(), 0u);
  EXPECT_EQ(proxy.age(), 0u);
  EXPECT_TRUE(proxy.hasContent(false, ""));
  EXPECT_EQ(proxy.toJSONSample(), "[\"initial\",0]");
  EXPECT_EQ(proxy.timestampText(), "0");
  // The packed stamp is a one-character string, not an integer. The literal is split because
  // "\xa10" would be read as one longer hex escape.
  EXPECT_EQ(proxy.timestampMsgPack(), std::string("\xa1" "0", 2));

  // No event 6 yet: the set creates none.
  proxy.setFromText(R"(a\"b)");
  EXPECT_EQ(stored, "a\"b");
  EXPECT_EQ(proxy.find(EVENT_VALUE_CHANGED), nullptr);

  // Connecting through get() is what brings the event into being, so from here on writes are
  // announced.
  int* changes = countChanges(proxy);
  proxy.fromJSON("\"same\"");
  proxy.fromJSON("\"same\"");  // no equality test
  EXPECT_EQ(*changes, 2);
  EXPECT_EQ(proxy.toText(), "same");

  // The type field of a vertex without an owner computes an empty text, and
  // what is written to it is dropped.
  TypeField type;
  type.setFromText("Other");
  EXPECT_EQ(type.toText(), "");
}

TEST_F(FieldTest, NodeJsonCarriesTheTypeMemberEvenWhenNothingIsSet) {
  Owner node("node");
  NameField name(&node);
  LabelField label(&node);
  HiddenField hidden(&node);
  TypeField type(&node);
  // The name, label and hidden fields are unset and left out, while the type is computed from the
  // node and so is present.
  EXPECT_EQ(node.toJSON(), "{\"type\":\"" + node.typeName() + "\"}");
  // Indexes count from 0 in the order of entry, and type was entered fourth.
  EXPECT_EQ(type.getIndex(), 3);
  EXPECT_EQ(node.findChild("hidden"), &hidden);
}

TEST_F(FieldTest, RenderedInputAndPreview) {
  clock(1);
  Owner node("node");
  NamedField<double> gain("gain", &node);
  gain.set(2.5);
  HTML page;
  HTML& group = gain.renderPreviewHTML(page);
  // attribute() returns a pointer that can be null, so it is tested before it is read.
  EXPECT_EQ(group.attribute("class") ? *group.attribute("class") : "", "bp5-form-group");
  // An assertion that ends the test, because the lines below index into these two children.
  ASSERT_EQ(group.childCount(), 2u);
  EXPECT_EQ(group.child(0).tag(), "label");
  EXPECT_EQ(group.child(0).text(), "gain");
  const HTML& input = group.child(1).child(0);
  EXPECT_EQ(input.tag(), "x-input");
  EXPECT_EQ(*input.attribute("value"), "2.5");
  EXPECT_EQ(*input.attribute("numeric"), "true");
  // The owner is writable, so it is the preview that makes the input read-only here.
  EXPECT_EQ(*input.attribute("readonly"), "true");

  NamedField<std::string> text("text", &node);
  HTML other;
  // For a text field the attribute is still written, with the value "false", so it can be
  // dereferenced.
  EXPECT_EQ(*text.renderInputHTML(other).attribute("numeric"), "false");
}

TEST_F(FieldTest, Descriptions) {
  clock(1);
  Owner gain("gain");
  LabelField label(&gain);
  NamedField<int> value("value", &gain);
  value.set(2);
  label.set("Gain");
  markdown::Document doc;
  value.describe(doc);
  EXPECT_EQ(doc.str(), "Gain's value is `2`. ");

  // This owner has no label, so the sentences build their subject from its name: "evaluate_period"
  // becomes "Evaluate period".
  Owner period("evaluate_period");
  UnitsField units(&period);
  units.set("ms");
  ReadonlyField readonly(&period);
  AliasField alias(&period);
  alias.set("EP");
  markdown::Document described;
  units.describe(described);
  readonly.describe(described);  // false: nothing
  alias.describe(described);
  EXPECT_EQ(described.str(),
            "Evaluate period is in units of `ms`. "
            "Evaluate period's alias is `EP`. This alias can be used instead of the path to access this node. ");

  // Only now does the field add a sentence; above, while it was unset and false, it wrote nothing.
  readonly.set(true);
  markdown::Document ro;
  readonly.describe(ro);
  EXPECT_EQ(ro.str(), "Evaluate period is `readonly` and cannot be written to. ");

  markdown::Document valueDoc;
  alias.describeValue(valueDoc);
  // The value appears in its JSON form, hence the quotes inside the backticks.
  EXPECT_EQ(valueDoc.str(), "`alias` `\"EP\"`");
}

TEST_F(FieldTest, PlainSubscriptionReportsChangesOnce) {
  clock(100);
  // The root's empty name adds nothing to the path, so the field is addressed as "/io/value".
  Owner root("");
  Owner io("io");
  io.setParent(&root);
  NamedField<double> value("value", &io);
  // The subscription sees later changes to this object, as the switches below rely on, so the
  // options must outlive it.
  SubscriptionOptions options;
  auto subscription = value.subscribe(options);
  EXPECT_FALSE(subscription->hasUpdate());  // unset
  options.always_update = true;
  EXPECT_FALSE(subscription->hasUpdate());  // unset, even so
  options.always_update = false;

  value.set(1.5);
  EXPECT_TRUE(subscription->hasUpdate());
  std::string out;
  // Writing also marks the value as sent, which is why the next hasUpdate() is false.
  subscription->writeJSON(out);
  EXPECT_EQ(out, "\"/io/value\":[[1.5,100]]");
  EXPECT_FALSE(subscription->hasUpdate());

  options.always_update = true;
  // With always_update a value that was already sent is offered again, but an unset field still is
  // not, as checked above.
  EXPECT_TRUE(subscription->hasUpdate());
  options.always_update = false;
  options.use_short_id = true;
  clock(200);
  value.set(2);
  EXPECT_TRUE(subscription->hasUpdate());
  out.clear();
  subscription->writeJSON(out);
  EXPECT_EQ(out, "\"" + std::to_string(value.getSerial()) + "\":[[2,200]]");

  out.clear();
  // Pairs the short id with the full path, so that updates carrying only the id can be matched to
  // their field.
  subscription->writeIdentifier(out);
  EXPECT_EQ(out, "\"" + std::to_string(value.getSerial()) + "\":\"/io/value\"");

  // Without a session: the display's use.
  FieldSubscription display(value);
  // Each subscription keeps its own record of what was sent, so this new one still has the value
  // of 2 to report.
  EXPECT_TRUE(display.hasUpdate());
  // Marks the current value as sent without writing it and returns its stamp.
  EXPECT_EQ(display.markSent(), 200u);
  EXPECT_FALSE(display.hasUpdate());
  EXPECT_FALSE(display.options().always_update);
  EXPECT_EQ(display.getField(), &value);

  // A plain field ignores the ring length.
  auto plain = value.subscribeBuffered(options, 2048);
  // typeid compares the exact dynamic type; a dynamic_cast would also accept a class derived from
  // FieldSubscription.
  EXPECT_EQ(typeid(*plain), typeid(FieldSubscription));
}

}  // namespace
