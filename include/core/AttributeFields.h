#pragma once
// The attribute fields of nodes and IOs. Each is constructed with its owning
// node (null allowed), enters that node's children under its key and reports
// the key as its name. Texts are empty and booleans false until set.

#include <functional>
#include <string>

#include "core/Field.h"
#include "core/ProxyField.h"
#include "core/StringField.h"

class IOBase;

namespace unit_table {
using Converter = std::function<double(const double&)>;
}

// --- every node ---------------------------------------------------------------

// The owner's name: a change moves the owner to its new name in its parent's
// child map.
class NameField : public StringField {
 public:
  explicit NameField(Vertex* owner = nullptr);
  const char* getName() const override { return "name"; }

 protected:
  void changed() override;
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

 protected:
  // A change enters the owner before the subscribers run.
  void changed() override;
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

// The owner's type name (Vertex::typeName); empty without an owner. Writing
// it has no effect.
class TypeField : public ProxyField<std::string> {
 public:
  explicit TypeField(Vertex* owner = nullptr);
  const char* getName() const override { return "type"; }
  std::string get() const override;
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

// Names the owner IO's permission policy; once the IO has started, a change
// binds it to the policy named (IOBase::updatePermissions).
class PermissionsField : public StringField {
 public:
  explicit PermissionsField(Vertex* owner = nullptr);
  const char* getName() const override { return "permissions"; }
  markdown::Document& describe(markdown::Document& doc) const override;

 protected:
  void changed() override;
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

// Once the owner IO has started, a change recomputes its writability as a
// change of its permissions does.
class ReadonlyField : public Field<bool> {
 public:
  explicit ReadonlyField(Vertex* owner = nullptr);
  const char* getName() const override { return "readonly"; }
  // Only when true: "<label> is `readonly` and cannot be written to. "
  markdown::Document& describe(markdown::Document& doc) const override;

 protected:
  void changed() override;
};

class WritableField : public Field<bool> {
 public:
  explicit WritableField(Vertex* owner = nullptr);
  const char* getName() const override { return "writable"; }
};

// The owner IO's value type name (IOBase::valueTypeName).
class ValueTypeField : public ProxyField<std::string> {
 public:
  explicit ValueTypeField(IOBase* owner);
  const char* getName() const override { return "value_type"; }
  std::string get() const override;
};
