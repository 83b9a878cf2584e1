#include "core/ProxyField.h"

#include "formats/Format.h"
#include "std/x2x.h"

void ProxyField<std::string>::apply(const std::string& text) {
  accept(text);
  emit(EVENT_VALUE_CHANGED);
}

void ProxyField<std::string>::appendText(std::string& out) const { out.append(get()); }

void ProxyField<std::string>::setFromText(StringView text) {
  std::string value;
  x2x::unescape(text, value);
  apply(value);
}

void ProxyField<std::string>::writeJSON(std::string& out) const { x2x::to_json(get(), out); }

void ProxyField<std::string>::fromJSON(StringView json) {
  std::string value;
  x2x::from_json(json, value);
  apply(value);
}

void ProxyField<std::string>::visitGet(Format& format) const { format.put(get()); }

void ProxyField<std::string>::visitSet(Format& format) {
  std::string value;
  format.get(value);
  apply(value);
}

void ProxyField<std::string>::writeTimestamp(std::string& out) const { out.push_back('0'); }

void ProxyField<std::string>::writeTimestampJSON(std::string& out) const { out.push_back('0'); }

void ProxyField<std::string>::writeTimestampMsgPack(std::string& out) const { x2x::to_mpack("0", out); }

void ProxyField<std::string>::writeMsgPack(std::string& out) const { x2x::to_mpack(get(), out); }

std::uint64_t ProxyField<std::string>::writeSample(std::string& out, SampleForm form, char separator) const {
  switch (form) {
    case SampleForm::Text:
      appendText(out);
      out.push_back(separator);
      writeTimestamp(out);
      break;
    case SampleForm::JSON:
      out.push_back('[');
      writeJSON(out);
      out.push_back(',');
      writeTimestampJSON(out);
      out.push_back(']');
      break;
    case SampleForm::MsgPack:
      writeMsgPack(out);
      writeTimestampMsgPack(out);
      break;
  }
  return 0;
}
