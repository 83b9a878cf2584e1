#pragma once
// A text field whose value is computed: reading calls get, writing hands the
// decoded text to accept. A subclass computes the text from its owner, so the
// field stores nothing (no text, no function objects), has no time stamp and
// counts as always set: a node's "type" and an IO's "value_type" appear in
// every JSON of them. It is never writable from outside.
//
// Threads: get and accept run on the caller's thread; a subclass makes them
// safe to call from any thread (the usual ones answer constants).

#include <string>

#include "core/FieldBase.h"

template <typename T>
class ProxyField;

template <>
class ProxyField<std::string> : public FieldBase {
 public:
  ProxyField() = default;

  // The computed text.
  virtual std::string get() const = 0;
  using FieldBase::get;

  bool isWritable() const override { return false; }
  bool isUnset() const override { return false; }

  void appendText(std::string& out) const override;
  // The decoded text goes to the setter, then event 6 fires when it exists.
  void setFromText(StringView text) override;
  void writeJSON(std::string& out) const override;
  void fromJSON(StringView json) override;
  void visitGet(Format& format) const override;
  void visitSet(Format& format) override;

  // The time stamp is written as 0 (text and JSON "0", MessagePack the
  // one-character string "0").
  void writeTimestamp(std::string& out) const override;
  void writeTimestampJSON(std::string& out) const override;
  void writeTimestampMsgPack(std::string& out) const override;
  void writeMsgPack(std::string& out) const override;
  std::uint64_t writeSample(std::string& out, SampleForm form, char separator = ',') const override;

 protected:
  // A text written to the field; ignored unless a subclass takes it.
  virtual void accept(const std::string&) {}

 private:
  void apply(const std::string& text);
};
