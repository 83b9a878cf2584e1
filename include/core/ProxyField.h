#pragma once
// A text field whose value its owner computes: reading calls the getter,
// writing hands the decoded text to the setter. It stores nothing, has no time
// stamp and counts as always set, so a node's "type" and an IO's "value_type"
// appear in every JSON of them. It is never writable from outside.
//
// Threads: the getter and setter run on the caller's thread; the owner makes
// them safe to call from any thread (the usual getters answer constants).

#include <functional>
#include <string>

#include "core/FieldBase.h"

template <typename T>
class ProxyField;

template <>
class ProxyField<std::string> : public FieldBase {
 public:
  using Getter = std::function<std::string()>;
  using Setter = std::function<void(const std::string&)>;

  ProxyField(Getter getter, Setter setter);

  // The getter's text; an empty getter raises std::bad_function_call.
  std::string get() const { return getter_(); }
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

 private:
  void apply(const std::string& text);

  Setter setter_;
  Getter getter_;
};
