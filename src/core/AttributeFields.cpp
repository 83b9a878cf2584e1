/*
 * Backs the attribute fields that a vertex carries: each constructor ties its field to the owner
 * given, and the methods reach that owner again through getParent(). The changed() hooks push an
 * edit outwards, to the alias table, to the vertex above or to the IO's permissions. Type and
 * value type are asked from the owner on each get(). The units methods turn the stored unit into a
 * converter, and the describe() methods add prose to the document passed in and return it for
 * chaining.
 */
#include "core/AttributeFields.h"

#include "core/IOBase.h"
#include "core/alias.h"
#include "formats/markdown.h"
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

TypeField::TypeField(Vertex* owner) { setParent(owner); }

ValueTypeField::ValueTypeField(IOBase* owner) { setParent(owner); }

// Asks the owner instead of keeping a copy, so a field without an owner reads as an empty string.
std::string TypeField::get() const {
  const Vertex* owner = getParent();
  return owner ? owner->typeName() : std::string();
}

// Only an IO makes this field, with itself as the owner.
std::string ValueTypeField::get() const {
  const Vertex* owner = getParent();
  return owner ? static_cast<const IOBase*>(owner)->valueTypeName() : std::string();
}

// --- owners that follow their attributes -------------------------------------

void AliasField::changed() {
  // Without an owner there is nothing for the alias to stand for, so nothing is added.
  if (Vertex* owner = getParent()) alias::add(ownerValue(), owner);
}

// The vertex one level above the owner is told, not the owner itself. An owner at the root has no
// parent, so renaming it notifies nobody.
void NameField::changed() {
  Vertex* owner = getParent();
  if (Vertex* above = owner ? owner->getParent() : nullptr) above->childRenamed(owner);
}

namespace {

// The IO that owns the field, once it has started: before that, its start
// passes bind it.
IOBase* started_io(Vertex* owner) {
  Node* node = owner ? owner->asNode() : nullptr;
  // isIO() has to hold before the static_cast below; a vertex that is not a node has already given
  // null above.
  if (!node || !node->isIO() || !node->isInitialized()) return nullptr;
  return static_cast<IOBase*>(node);
}

}  // namespace

// This hook and the readonly one end in the same updatePermissions(), so the IO works out its
// access in one place whichever of the two fields changed.
void PermissionsField::changed() {
  if (IOBase* io = started_io(getParent())) io->updatePermissions();
}

void ReadonlyField::changed() {
  if (IOBase* io = started_io(getParent())) io->updatePermissions();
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
  // A false value adds no sentence at all.
  if (!get()) return doc;
  doc.append(ownerLabel()).append(" is ");
  markdown::code(doc, "readonly");
  return doc.append(" and cannot be written to. ");
}

const unit_table::Converter& UnitsField::converterTo(StringView unit) const {
  // With no unit set, the value counts as being in the requested unit already: asking for "s"
  // looks up "s" to "s".
  if (isUnset()) return unit_table::converter(unit, unit);
  const std::string units = get();
  return unit_table::converter(units, unit);
}

// The reverse direction, with the arguments swapped. With units of "ms", converterTo("s") looks up
// "ms" to "s" and converterFrom("s") looks up "s" to "ms".
const unit_table::Converter& UnitsField::converterFrom(StringView unit) const {
  if (isUnset()) return unit_table::converter(unit, unit);
  const std::string units = get();
  return unit_table::converter(unit, units);
}

std::string UnitsField::baseUnit() const {
  const std::string units = get();
  return unit_table::base_unit(units).str();
}
