/*
 * Supplies what typed fields share: write permission, age, subscriptions, form inputs and
 * descriptions. The functions that return a string hand an empty one to the matching write
 * function, which fills it, so the format is settled in one place. Choices that depend on the type
 * are made by asking isBool, isNumber and similar, and several defaults do nothing or fall back to
 * a simpler call.
 */
#include "core/FieldBase.h"

#include <array>
#include <cctype>

#include "core/subs/FieldSubscription.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "std/logging.h"
#include "std/xtime.h"

// The name must be one of the four listed, and then the parent decides. A field without a parent
// needs only the name.
bool FieldBase::isWritable() const {
  static const std::array<StringView, 4> writable_names{"value", "label", "detail", "units"};
  const StringView name(getName());
  bool named = false;
  for (const auto& candidate : writable_names) named = named || candidate == name;
  if (!named) return false;
  const Vertex* parent = getParent();
  return parent == nullptr || parent->isWritable();
}

bool FieldBase::acceptsClientText(StringView json, StringView path) {
  std::size_t start = 0;
  while (start < json.size() && (json[start] == ' ' || json[start] == '\t' || json[start] == '\n' || json[start] == '\r'))
    ++start;
  // Only a JSON text is limited; numbers, objects and blank input pass at any size. The 2 stands
  // for the quotes: with a limit of 10, 12 bytes pass and 13 are refused. Escapes count as
  // written, not as decoded.
  if (start == json.size() || json[start] != '"' || json.size() - start <= kMaxClientText + 2) return true;
  LOG("Error: ", path, " refused: a text of more than ", kMaxClientText, " characters");
  return false;
}

bool FieldBase::hasContent(bool all, StringView) const { return all || !isUnset(); }

std::uint64_t FieldBase::age() const {
  const std::uint64_t stamp = timestamp();
  if (stamp == 0) return 0;
  const std::uint64_t now = xtime::now_ns();
  // A stamp ahead of the clock gives 0, since the unsigned difference 400 - 500 would wrap to a
  // huge age.
  return now > stamp ? now - stamp : 0;
}

void FieldBase::formatValue(std::string&, StringView) const {}

void FieldBase::getCell(std::uint32_t&) const {}

std::uint32_t FieldBase::toCell() const {
  // The default getCell leaves its argument alone, so a type that does not override it yields this
  // 0.
  std::uint32_t cell = 0;
  getCell(cell);
  return cell;
}

std::shared_ptr<FieldSubscription> FieldBase::subscribe(const SubscriptionOptions& options) {
  return std::make_shared<FieldSubscription>(*this, options);
}

// The length goes unused here: without a history the reader gets a plain subscription.
std::shared_ptr<FieldSubscription> FieldBase::subscribeBuffered(const SubscriptionOptions& options, std::uint32_t) {
  return subscribe(options);
}

const char* FieldBase::defaultFormat() const {
  if (isFloatingPoint()) return ".5~g";
  if (isInteger()) return "d";
  return "";
}

const char* FieldBase::inputType() const {
  // Asked before isNumber, so a bool gets a checkbox even if it also counts as a number.
  if (isBool()) return "checkbox";
  if (isNumber()) return "number";
  return "text";
}

const char* FieldBase::inputValueAttribute() const { return isBool() ? "checked" : "value"; }

const char* FieldBase::inputStep() const { return "any"; }

HTML& FieldBase::renderInputHTML(HTML& element) const {
  HTML& input = element.addChild("x-input");
  input.setAttribute("value", toJSON());
  input.setAttribute("numeric", isNumber() ? "true" : "false");
  input.setAttribute("readonly", "true");
  return input;
}

HTML& FieldBase::renderPreviewHTML(HTML& element) const {
  HTML& group = element.addDiv("bp5-form-group");
  group.addLabel("bp5-label", getName());
  renderInputHTML(group.addDiv("bp5-form-content"));
  return group;
}

std::string FieldBase::ownerLabel() const {
  // A node's label: its label field when set, else its name with the first
  // letter upper-cased and underscores as blanks.
  const Vertex* owner = getParent();
  if (!owner) return std::string();
  // A child called label that is not a field counts as no label.
  if (const auto* label = dynamic_cast<const FieldBase*>(owner->findChild("label")); label && !label->isUnset())
    return label->toText();
  std::string name = owner->getNameString();
  for (char& c : name)
    if (c == '_') c = ' ';
  // toupper is undefined for negative values, which a plain char can hold, hence the cast.
  // "filter_type" becomes "Filter type".
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

markdown::Document& FieldBase::describeGeneric(markdown::Document& doc) const {
  doc.append(ownerLabel()).append("'s ").append(getName()).append(" is ");
  markdown::code(doc, toText());
  // The closing blank lets a further sentence follow directly.
  return doc.append(". ");
}

markdown::Document& FieldBase::describe(markdown::Document& doc) const { return describeGeneric(doc); }

markdown::Document& FieldBase::describeValue(markdown::Document& doc) const {
  markdown::code(doc, getName());
  doc.append(" ");
  return markdown::code(doc, toJSON());
}

std::string FieldBase::toJSONSample() const {
  std::string out;
  writeJSONSample(out);
  return out;
}

std::string FieldBase::toMsgPackSample() const {
  std::string out;
  writeMsgPackSample(out);
  return out;
}

std::string FieldBase::toTextSample(char separator) const {
  std::string out;
  writeTextSample(out, separator);
  return out;
}

std::string FieldBase::timestampText() const {
  std::string out;
  writeTimestamp(out);
  return out;
}

std::string FieldBase::timestampJSON() const {
  std::string out;
  writeTimestampJSON(out);
  return out;
}

std::string FieldBase::timestampMsgPack() const {
  std::string out;
  writeTimestampMsgPack(out);
  return out;
}

std::string FieldBase::toMsgPack() const {
  std::string out;
  writeMsgPack(out);
  return out;
}
