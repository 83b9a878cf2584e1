/*
 * Implements a typed, timestamped value with its conversions to and from text, JSON, MessagePack,
 * formats and 32-bit cells. Every reader of outside data ends in set(), which stores first and,
 * only if store() reports true, notes a model change and calls changed() and notify(). Writers
 * append to the caller's string, either from within read() or from a copy.
 */
#include "core/Field.h"

#include <bit>
#include <cstring>

#include "core/model_changes.h"
#include "formats/Format.h"
#include "std/fmx.h"
#include "std/x2x.h"

template <typename T>
Field<T>::Field() = default;

template <typename T>
Field<T>::~Field() = default;

template <typename T>
void Field<T>::set(const T& value) {
  std::uint64_t stamp;
  // On false nothing is noted or notified. Storing comes first, so that listeners reading the
  // field find the new value.
  if (!store(value, true, stamp)) return;
  model_changes::note();
  changed();
  notify();
}

template <typename T>
void Field<T>::set(StringView text)
  requires std::is_same_v<T, std::string>
{
  std::uint64_t stamp;
  if (!store(text, true, stamp)) return;
  model_changes::note();
  changed();
  notify();
}

template <typename T>
void Field<T>::set(const char* text)
  requires std::is_same_v<T, std::string>
{
  set(StringView(text));
}

template <typename T>
void Field<T>::appendText(std::string& out) const {
  read([&out](const T& value) { x2x::to_string(value, out); });
}

template <typename T>
void Field<T>::setFromText(StringView text) {
  if constexpr (std::is_same_v<T, std::string>) {
    // Configuration texts seldom hold an escape: those are set as they are.
    if (text.find('\\') == StringView::npos) {
      set(text);
      return;
    }
    std::string value;
    x2x::unescape(text, value);
    set(value);
  } else {
    // Readers that reject a text leave their target alone: start from the
    // current value, so that the field keeps it.
    T value = get();
    x2x::from_string(text, value);
    set(value);
  }
}

template <typename T>
void Field<T>::writeJSON(std::string& out) const {
  read([&out](const T& value) { x2x::to_json(value, out); });
}

template <typename T>
void Field<T>::fromJSON(StringView json) {
  // Begins with the current value, so whatever from_json() leaves alone stays as it was.
  T value = get();
  x2x::from_json(json, value);
  set(value);
}

template <typename T>
void Field<T>::visitGet(Format& format) const {
  // A copy: the format's code runs outside the field's lock.
  const T value = get();
  format.put(value);
}

template <typename T>
void Field<T>::visitSet(Format& format) {
  // Begins with an empty or zero value instead of the current one, so the old content does not
  // show through.
  T value{};
  format.get(value);
  set(value);
}

template <typename T>
void Field<T>::writeTimestamp(std::string& out) const {
  x2x::to_string(timestamp(), out);
}

namespace {

// Formats one scalar into piece (replacing it); false when the format text
// was rejected (fmx has logged it and left piece alone).
template <typename E>
bool format_one(std::string& piece, StringView format, const E& element) {
  // A text no format produces from our values: still there = rejected.
  static const std::string untouched("\x01\x02");
  piece = untouched;
  // A bool is formatted as the integer 1 or 0.
  if constexpr (std::is_same_v<E, bool>) {
    fmx::format(piece, format, element ? 1 : 0);
  } else {
    fmx::format(piece, format, element);
  }
  return piece != untouched;
}

}  // namespace

template <typename T>
void Field<T>::formatValue(std::string& out, StringView format) const {
  // Formatting works on a copy, and the result is gathered in text, so a rejected format leaves
  // out unchanged.
  const T value = get();
  std::string text;
  if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    if (!format_one(text, format, value)) return;
  } else {
    std::string piece;
    bool first = true;
    for (const auto& element : value) {
      // The cast gives format_one() a real element: a std::vector<bool> yields proxies, which
      // would miss the bool branch.
      if (!format_one(piece, format, static_cast<const typename T::value_type&>(element))) return;
      if (!first) text.push_back(',');
      first = false;
      text.append(piece);
    }
  }
  out.append(text);
}

template <typename T>
void Field<T>::writeTimestampJSON(std::string& out) const {
  x2x::to_json(timestamp(), out);
}

template <typename T>
void Field<T>::writeTimestampMsgPack(std::string& out) const {
  x2x::to_mpack(timestamp(), out);
}

template <typename T>
void Field<T>::writeMsgPack(std::string& out) const {
  read([&out](const T& value) { x2x::to_mpack(value, out); });
}

// Packs the value into 32 bits. A signed 8-bit -1 becomes 0xFFFFFFFF, the float 1.0 its bit
// pattern 0x3F800000, and a double is first narrowed to float. Types matching no branch leave cell
// untouched.
template <typename T>
void Field<T>::getCell(std::uint32_t& cell) const {
  if constexpr (std::is_same_v<T, bool>) {
    cell = get() ? 1u : 0u;
  } else if constexpr (std::is_same_v<T, float>) {
    cell = std::bit_cast<std::uint32_t>(get());
  } else if constexpr (std::is_same_v<T, double>) {
    cell = std::bit_cast<std::uint32_t>(static_cast<float>(get()));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    cell = static_cast<std::uint32_t>(static_cast<std::int32_t>(get()));  // sign-extended
  } else if constexpr (std::is_integral_v<T>) {
    cell = static_cast<std::uint32_t>(get());  // zero-extended, or the low 32 bits
  }
}

template <typename T>
void field_detail::write_sample(std::string& out, FieldBase::SampleForm form, char separator, const T& value,
                                std::uint64_t stamp) {
  // separator is used by Text alone. MsgPack writes the value and the stamp back to back, without
  // an array header around them.
  switch (form) {
    case FieldBase::SampleForm::Text:
      x2x::to_string(value, out);
      out.push_back(separator);
      x2x::to_string(stamp, out);
      break;
    case FieldBase::SampleForm::JSON:
      out.push_back('[');
      x2x::to_json(value, out);
      out.push_back(',');
      x2x::to_json(stamp, out);
      out.push_back(']');
      break;
    case FieldBase::SampleForm::MsgPack:
      x2x::to_mpack(value, out);
      x2x::to_mpack(stamp, out);
      break;
  }
}

template <typename T>
std::uint64_t Field<T>::writeSample(std::string& out, SampleForm form, char separator) const {
  // One readPair() delivers both parts; separate calls to get() and timestamp() could pair a value
  // with the stamp of a later set().
  return storage_.readPair(
      [&](const T& value, std::uint64_t stamp) { field_detail::write_sample(out, form, separator, value, stamp); });
}

#define QVA_FIELD_INSTANTIATE(T) \
  template class Field<T>;       \
  template void field_detail::write_sample<T>(std::string&, FieldBase::SampleForm, char, const T&, std::uint64_t);
// The template bodies live in this source file, so a type used elsewhere must be in
// QVA_FIELD_TYPES or it will not link.
QVA_FIELD_TYPES(QVA_FIELD_INSTANTIATE)
#undef QVA_FIELD_INSTANTIATE
