#include "core/SecretField.h"

#include "formats/Format.h"
#include "std/x2x.h"

namespace {
const std::string kNothing;
}  // namespace

SecretField::~SecretField() = default;

void SecretField::appendText(std::string&) const {}

void SecretField::writeJSON(std::string& out) const { x2x::to_json(kNothing, out); }

void SecretField::visitGet(Format& format) const { format.put(kNothing); }

void SecretField::formatValue(std::string&, StringView) const {}

void SecretField::writeMsgPack(std::string& out) const { x2x::to_mpack(kNothing, out); }

std::uint64_t SecretField::writeSample(std::string& out, SampleForm form, char separator) const {
  const std::uint64_t stamp = timestamp();
  field_detail::write_sample(out, form, separator, kNothing, stamp);
  return stamp;
}

std::shared_ptr<FieldSubscription> SecretField::subscribeBuffered(const SubscriptionOptions& options,
                                                                  std::uint32_t) {
  return subscribe(options);
}
