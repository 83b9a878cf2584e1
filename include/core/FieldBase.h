#pragma once
// Every attribute of a node and every value of an IO is a field: a vertex that
// holds one typed value, the cached-clock time of its last change (0 = never
// set) and a value-changed event (6). FieldBase is the type-independent
// interface through which pages, sessions, tables and the display read any
// field; Field<T> (core/Field.h) holds the value.
//
// Threads. A field is written by the thread that owns it (the control loop, a
// context, a session applying a "set") and read at the same time by web
// sessions, the display and table captures on other threads. Every operation
// here is safe to call from any thread while another thread sets the field:
//  - scalar values and time stamps are atomics; a value and its time stamp are
//    read as one consistent pair (writeSample and the sample writers), so a
//    reader never sends a new value with an old time or the reverse;
//  - text and list values are guarded by a small per-field lock held only for
//    the compare-and-assign of a set and for a reader's copy or write-out;
//  - the history ring of buffered fields has its own lock (FieldBuffered.h).
// Subscribers of the changed event run on the setting thread, after every lock
// is released. Two threads setting one field at the same moment never corrupt
// it; each set notifies, and a reader may then see one writer's value with the
// other's time stamp, so a value that several threads write should have one
// owner that the others post to.

#include <cstdint>
#include <memory>
#include <string>

#include "core/Vertex.h"
#include "std/StringView.h"

class FieldSubscription;
struct SubscriptionOptions;

class FieldBase : public Vertex {
 public:
  // How writeSample writes the value and the time stamp.
  enum class SampleForm { Text, JSON, MsgPack };

  FieldBase() = default;
  ~FieldBase() override = default;

  // --- Vertex operations ------------------------------------------------------
  FieldBase* asField() override { return this; }
  const FieldBase* asField() const override { return this; }
  // Only "value", "label", "detail" and "units" can be written from outside,
  // and only when the parent allows writes (an IO's writability).
  bool isWritable() const override;
  bool hasContent(bool all, StringView text) const override;
  // A form group: the name as label and the field's read-only input.
  HTML& renderPreviewHTML(HTML& element) const override;
  // "<owner label>'s <name> is `<text>`. "
  markdown::Document& describe(markdown::Document& doc) const override;
  // "`<name>` `<json>`"
  markdown::Document& describeValue(markdown::Document& doc) const override;

  // Texts that clients write (live-data sets, HTTP writes of IO documents)
  // are names, serial numbers, paths and messages: a longer text is refused,
  // since every page and every session would carry it.
  static constexpr std::size_t kMaxClientText = 4096;
  // False, with an "Error: " line naming the path, for a JSON string of more
  // than kMaxClientText characters as written; true for anything else.
  static bool acceptsClientText(StringView json, StringView path);

  // --- field operations -------------------------------------------------------
  virtual bool isBool() const { return false; }
  virtual bool isNumber() const { return false; }
  virtual bool isFloatingPoint() const { return false; }
  virtual bool isDouble() const { return false; }
  virtual bool isInteger() const { return false; }
  virtual bool isString() const { return false; }
  bool isUnset() const override { return timestamp() == 0; }
  // Nanoseconds of the cached clock at the last change; 0 = never set.
  virtual std::uint64_t timestamp() const { return 0; }
  // Nanoseconds since the last change by a fresh clock reading; 0 while unset
  // and 0 (not a wrapped huge number) when the clock was stepped back behind
  // the time stamp.
  virtual std::uint64_t age() const;
  virtual void writeTimestamp(std::string& out) const = 0;
  // The value formatted by fmx::format with a complete format text such as
  // "{:.3f}"; booleans as 0 and 1, lists element by element joined by ",".
  // A format error is logged and leaves out unchanged.
  virtual void formatValue(std::string& out, StringView format) const;
  virtual void writeTimestampJSON(std::string& out) const = 0;
  virtual void writeTimestampMsgPack(std::string& out) const = 0;
  virtual void writeMsgPack(std::string& out) const = 0;
  // The value as a 32-bit table cell; text and list fields leave it alone.
  virtual void getCell(std::uint32_t& cell) const;
  virtual std::uint32_t toCell() const;
  // A live-data subscription of this field; options are the session's and
  // must outlive the subscription, which must itself go before the field.
  virtual std::shared_ptr<FieldSubscription> subscribe(const SubscriptionOptions& options);
  // Plain fields ignore the length and give a plain subscription; buffered
  // fields give one that reads their history ring of at least `length`.
  virtual std::shared_ptr<FieldSubscription> subscribeBuffered(const SubscriptionOptions& options,
                                                               std::uint32_t length);
  virtual const char* defaultFormat() const;
  virtual const char* inputType() const;
  virtual const char* inputValueAttribute() const;
  virtual const char* inputStep() const;
  // An "x-input" child carrying the value's JSON, read-only.
  virtual HTML& renderInputHTML(HTML& element) const;

  // Writes value and time stamp as one consistent pair and returns the time
  // stamp written. Text: value text, separator, time text. JSON: "[v,t]".
  // MessagePack: the value's bytes followed by the time stamp's, no header.
  virtual std::uint64_t writeSample(std::string& out, SampleForm form, char separator = ',') const = 0;

  // --- convenience forms --------------------------------------------------------
  std::uint64_t writeJSONSample(std::string& out) const { return writeSample(out, SampleForm::JSON); }
  std::uint64_t writeMsgPackSample(std::string& out) const { return writeSample(out, SampleForm::MsgPack); }
  std::uint64_t writeTextSample(std::string& out, char separator) const {
    return writeSample(out, SampleForm::Text, separator);
  }
  std::string toJSONSample() const;
  std::string toMsgPackSample() const;
  std::string toTextSample(char separator) const;
  std::string timestampText() const;
  std::string timestampJSON() const;
  std::string timestampMsgPack() const;
  std::string toMsgPack() const;

 protected:
  // The label of the node that owns this field, for descriptions.
  std::string ownerLabel() const;
  // The generic sentence, without the trailing additions of attribute classes.
  markdown::Document& describeGeneric(markdown::Document& doc) const;

 private:
  // A field has no children.
  ChildMap* childStorage(bool) final { return nullptr; }
};
