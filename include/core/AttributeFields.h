#pragma once
// The attribute fields of nodes and IOs. Each is constructed with its owning
// node (null allowed), enters that node's children under its key and reports
// the key as its name. Texts are empty and booleans false until set.

#include <functional>
#include <string>

#include "core/Field.h"
#include "core/ProxyField.h"
#include "core/StringField.h"

namespace unit_table {
using Converter = std::function<double(const double&)>;
}

// --- every node ---------------------------------------------------------------

class NameField : public StringField {
 public:
  explicit NameField(Vertex* owner = nullptr);
  const char* getName() const override { return "name"; }
};

class LabelField : public StringField {
 public:
  explicit LabelField(Vertex* owner = nullptr);
  const char* getName() const override { return "label"; }
};

class DetailField : public StringField {
 public:
  explicit DetailField(Vertex* owner = nullptr);
  const char* getName() const override { return "detail"; }
};

class IconField : public StringField {
 public:
  explicit IconField(Vertex* owner = nullptr);
  const char* getName() const override { return "icon"; }
};

class ColorField : public StringField {
 public:
  explicit ColorField(Vertex* owner = nullptr);
  const char* getName() const override { return "color"; }
};

// Every text it takes enters its owner in the alias registry under that
// text; entries are only removed when the owner goes, and a text held by
// another vertex stays there (the registry logs the collision).
class AliasField : public StringField {
 public:
  explicit AliasField(Vertex* owner = nullptr);
  const char* getName() const override { return "alias"; }
  markdown::Document& describe(markdown::Document& doc) const override;

  // The set rule; a change enters the owner before the subscribers run.
  void set(const std::string& value);
  void set(StringView text);
  void set(const char* text) { set(StringView(text)); }
  void setFromText(StringView text) override;
  void fromJSON(StringView json) override;
  void visitSet(Format& format) override;
};

class DynamicField : public Field<bool> {
 public:
  explicit DynamicField(Vertex* owner = nullptr);
  const char* getName() const override { return "dynamic"; }
};

class HiddenField : public Field<bool> {
 public:
  explicit HiddenField(Vertex* owner = nullptr);
  const char* getName() const override { return "hidden"; }
};

// The owner's type name (Vertex::typeName); writing it has no effect.
class TypeField : public ProxyField<std::string> {
 public:
  explicit TypeField(Vertex* owner = nullptr);
  const char* getName() const override { return "type"; }
};

// --- every IO -----------------------------------------------------------------

class UnitsField : public StringField {
 public:
  explicit UnitsField(Vertex* owner = nullptr);
  const char* getName() const override { return "units"; }
  // The unit table's converter from these units to `unit`; while unset, the
  // one from `unit` to itself.
  const unit_table::Converter& converterTo(StringView unit) const;
  // From `unit` to these units; while unset, from `unit` to itself.
  const unit_table::Converter& converterFrom(StringView unit) const;
  // The base unit of these units, or the units themselves when the table does
  // not know them.
  std::string baseUnit() const;
  // "<label> is in units of `<units>`. "
  markdown::Document& describe(markdown::Document& doc) const override;
};

class FormatField : public StringField {
 public:
  explicit FormatField(Vertex* owner = nullptr);
  const char* getName() const override { return "format"; }
  markdown::Document& describe(markdown::Document& doc) const override;
};

class StoreField : public StringField {
 public:
  explicit StoreField(Vertex* owner = nullptr);
  const char* getName() const override { return "store"; }
  markdown::Document& describe(markdown::Document& doc) const override;
};

class PermissionsField : public StringField {
 public:
  explicit PermissionsField(Vertex* owner = nullptr);
  const char* getName() const override { return "permissions"; }
  markdown::Document& describe(markdown::Document& doc) const override;
};

class SymbolField : public StringField {
 public:
  explicit SymbolField(Vertex* owner = nullptr);
  const char* getName() const override { return "symbol"; }
  markdown::Document& describe(markdown::Document& doc) const override;
};

class PlaceholderField : public StringField {
 public:
  explicit PlaceholderField(Vertex* owner = nullptr);
  const char* getName() const override { return "placeholder"; }
};

class ReadonlyField : public Field<bool> {
 public:
  explicit ReadonlyField(Vertex* owner = nullptr);
  const char* getName() const override { return "readonly"; }
  // Only when true: "<label> is `readonly` and cannot be written to. "
  markdown::Document& describe(markdown::Document& doc) const override;
};

class WritableField : public Field<bool> {
 public:
  explicit WritableField(Vertex* owner = nullptr);
  const char* getName() const override { return "writable"; }
};

// The IO's value type name, answered by the getter its IO gives.
class ValueTypeField : public ProxyField<std::string> {
 public:
  ValueTypeField(Vertex* owner, Getter getter);
  const char* getName() const override { return "value_type"; }
};
