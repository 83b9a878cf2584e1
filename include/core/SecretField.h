#pragma once
// The value field of a secret, a password: it is set, compared and announced
// like any text value, but none of the writers through which values leave the
// process (plain text, JSON, MessagePack, samples for sessions, display
// formatting, format visitors for stores and files) ever writes the text: each
// writes the empty text in its place, with the real time stamp, so that a
// reader still learns that the secret changed. A buffered subscription gets a
// plain one: the history ring never records, so no copy of the text is kept
// for readers either. Only the owner's code reads the text, through get() or
// read(), to check it.

#include <cstdint>
#include <memory>
#include <string>

#include "core/ValueField.h"

class SecretField : public ValueField<std::string> {
 public:
  SecretField() = default;
  ~SecretField() override;

  void appendText(std::string& out) const override;
  void writeJSON(std::string& out) const override;
  void visitGet(Format& format) const override;
  void formatValue(std::string& out, StringView format) const override;
  void writeMsgPack(std::string& out) const override;
  std::uint64_t writeSample(std::string& out, SampleForm form, char separator = ',') const override;
  std::shared_ptr<FieldSubscription> subscribeBuffered(const SubscriptionOptions& options,
                                                       std::uint32_t length) override;
};
