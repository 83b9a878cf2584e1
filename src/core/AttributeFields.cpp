#include "core/AttributeFields.h"

#include "core/alias.h"
#include "formats/Format.h"
#include "formats/markdown.h"
#include "std/x2x.h"
#include "std/unit_table.h"

// The name is only known once the subclass exists, so each attaches itself.
NameField::NameField(Vertex* owner) { setParent(owner); }
LabelField::LabelField(Vertex* owner) { setParent(owner); }
DetailField::DetailField(Vertex* owner) { setParent(owner); }
IconField::IconField(Vertex* owner) { setParent(owner); }
ColorField::ColorField(Vertex* owner) { setParent(owner); }
AliasField::AliasField(Vertex* owner) { setParent(owner); }
DynamicField::DynamicField(Vertex* owner) { setParent(owner); }
HiddenField::HiddenField(Vertex* owner) { setParent(owner); }
UnitsField::UnitsField(Vertex* owner) { setParent(owner); }
FormatField::FormatField(Vertex* owner) { setParent(owner); }
StoreField::StoreField(Vertex* owner) { setParent(owner); }
PermissionsField::PermissionsField(Vertex* owner) { setParent(owner); }
SymbolField::SymbolField(Vertex* owner) { setParent(owner); }
PlaceholderField::PlaceholderField(Vertex* owner) { setParent(owner); }
ReadonlyField::ReadonlyField(Vertex* owner) { setParent(owner); }
WritableField::WritableField(Vertex* owner) { setParent(owner); }

TypeField::TypeField(Vertex* owner)
    : ProxyField([owner] { return owner ? owner->typeName() : std::string(); }, [](const std::string&) {}) {
  setParent(owner);
}

ValueTypeField::ValueTypeField(Vertex* owner, Getter getter)
    : ProxyField(std::move(getter), [](const std::string&) {}) {
  setParent(owner);
}

void AliasField::set(const std::string& value) { set(StringView(value)); }

void AliasField::set(StringView text) {
  std::uint64_t stamp;
  if (!store(text, true, stamp)) return;
  if (Vertex* owner = getParent()) alias::add(ownerValue(), owner);
  notify();
}

void AliasField::setFromText(StringView text) {
  std::string value;
  x2x::unescape(text, value);
  set(value);
}

void AliasField::fromJSON(StringView json) {
  std::string value = get();
  x2x::from_json(json, value);
  set(value);
}

void AliasField::visitSet(Format& format) {
  std::string value;
  format.get(value);
  set(value);
}

markdown::Document& AliasField::describe(markdown::Document& doc) const {
  return describeGeneric(doc).append("This alias can be used instead of the path to access this node. ");
}

markdown::Document& UnitsField::describe(markdown::Document& doc) const {
  doc.append(ownerLabel()).append(" is in units of ");
  markdown::code(doc, toText());
  return doc.append(". ");
}

markdown::Document& FormatField::describe(markdown::Document& doc) const {
  return describeGeneric(doc).append(
      "This format is used to convert the IO value to a human friendly string on the GUI. ");
}

markdown::Document& StoreField::describe(markdown::Document& doc) const {
  return describeGeneric(doc).append("This policy determines how the IO value is stored in non-volatile memory. ");
}

markdown::Document& PermissionsField::describe(markdown::Document& doc) const {
  return describeGeneric(doc).append("The policy determines under what conditions the IO value can be written. ");
}

markdown::Document& SymbolField::describe(markdown::Document& doc) const {
  return describeGeneric(doc).append("This symbol can be used in expressions throughout the device. ");
}

markdown::Document& ReadonlyField::describe(markdown::Document& doc) const {
  if (!get()) return doc;
  doc.append(ownerLabel()).append(" is ");
  markdown::code(doc, "readonly");
  return doc.append(" and cannot be written to. ");
}

const unit_table::Converter& UnitsField::converterTo(StringView unit) const {
  if (isUnset()) return unit_table::converter(unit, unit);
  const std::string units = get();
  return unit_table::converter(units, unit);
}

const unit_table::Converter& UnitsField::converterFrom(StringView unit) const {
  if (isUnset()) return unit_table::converter(unit, unit);
  const std::string units = get();
  return unit_table::converter(unit, units);
}

std::string UnitsField::baseUnit() const {
  const std::string units = get();
  return unit_table::base_unit(units).str();
}
