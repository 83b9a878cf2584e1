#include "core/IOBase.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/ExpressionManager.h"
#include "core/NodeFactory.h"
#include "core/PermissionManager.h"
#include "core/PermissionPolicy.h"
#include "core/RootServices.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<IOBase> registration("io");

// Bindings change rarely (start passes, a changed permissions or readonly
// attribute) but may be asked for by two threads at once; one lock for all of
// them keeps an IO from being listed twice. Recursive, because registering
// with a policy fires its subscribers, which may change another binding.
std::recursive_mutex binding_mutex;

VTree defaults(const VTree& tree) { return VTree().set("icon", "numerical").merge(tree); }

}  // namespace

IOBase::IOBase(const VTree& tree)
    : Node(defaults(tree)), value_type(this, [this] { return valueTypeName(); }) {}

IOBase::~IOBase() = default;

// --- writability ------------------------------------------------------------------

bool IOBase::isWritable() const {
  if (readonly.timestamp() != 0 && readonly.get()) return false;
  if (PermissionPolicy* bound = policy()) return bound->isWritable();
  return !policyMissing_.load(std::memory_order_acquire);
}

void IOBase::updateWritable() { writable.set(isWritable()); }

void IOBase::updatePermissions() {
  {
    RootServices::Hold root;
    std::lock_guard<std::recursive_mutex> lock(binding_mutex);
    if (root && permissions.timestamp() != 0) {
      const std::string name = permissions.get();
      PermissionPolicy* found = nullptr;
      if (!name.empty()) {
        if (PermissionManager* manager = PermissionManager::of(dynamic_cast<Vertex*>(root.get())))
          found = manager->findPolicy(name);
        if (!found) LOG("Error: ", "Permission policy '", name, "' not found for ", getPath());
      }
      PermissionPolicy* bound = policy();
      if (found != bound) {
        if (bound) bound->removeIO(*this);
        policy_.store(found, std::memory_order_release);
        if (found) found->addIO(*this);
      }
      policyMissing_.store(!name.empty() && !found, std::memory_order_release);
      if (found && !policyWatched_) {
        policyWatched_ = true;
        // Follows later rebinding: the policy bound when the value changes.
        get(EVENT_VALUE_CHANGED).connect([this] {
          if (PermissionPolicy* current = policy()) current->markStale();
        });
      }
    }
  }
  updateWritable();
}

// --- start pass -------------------------------------------------------------------

void IOBase::init3() {
  Node::init3();
  permissions.get(EVENT_VALUE_CHANGED).connect([this] { updatePermissions(); });
  readonly.get(EVENT_VALUE_CHANGED).connect([this] { updatePermissions(); });
  updatePermissions();
  if (symbol.hasText()) {
    Vertex* top = getRoot();
    if (dynamic_cast<RootServices*>(top)) {
      if (auto* expressions = dynamic_cast<ExpressionManager*>(top->findChild("expressions")))
        expressions->addSymbolIO(*this);
    }
  }
}

// --- value forwarders -------------------------------------------------------------

bool IOBase::isBool() const {
  const FieldBase* field = valueField();
  return field && field->isBool();
}

bool IOBase::isFloatingPoint() const {
  const FieldBase* field = valueField();
  return field && field->isFloatingPoint();
}

bool IOBase::isDouble() const {
  const FieldBase* field = valueField();
  return field && field->isDouble();
}

bool IOBase::isInteger() const {
  const FieldBase* field = valueField();
  return field && field->isInteger();
}

bool IOBase::isString() const {
  const FieldBase* field = valueField();
  return field && field->isString();
}

void IOBase::formatValue(std::string& out, StringView text) const {
  if (const FieldBase* field = valueField()) field->formatValue(out, text);
}

bool IOBase::isNumeric() const {
  const FieldBase* field = valueField();
  return field && field->isNumber();
}

// --- input choices ----------------------------------------------------------------

const char* IOBase::inputType() const {
  if (isBool()) return "checkbox";
  if (!isNumeric() || (readonly.timestamp() != 0 && readonly.get())) return "text";
  return "number";
}

const char* IOBase::inputValueAttribute() const { return isBool() ? "checked" : "value"; }

const char* IOBase::inputStep() const { return "any"; }

// --- HTML -------------------------------------------------------------------------

HTML& IOBase::renderInputHTML(HTML& element, bool read_only) const {
  HTML& input = element.addChild("x-input");
  renderFieldAttributes(input);
  input.setAttribute("numeric", isNumeric() ? "true" : "false");
  input.setAttribute("readonly", read_only ? "true" : "false");
  if (format.hasText()) {
    input.setAttribute("format", format.get());
  } else if (const FieldBase* field = valueField()) {
    input.setAttribute("format", field->defaultFormat());
  } else {
    input.setAttribute("format", "");
  }
  return input;
}

HTML& IOBase::renderInputHTML(HTML& element) const {
  return renderInputHTML(element, readonly.timestamp() != 0 && readonly.get());
}

HTML& IOBase::renderSpanHTML(HTML& element) const { return renderFieldAttributes(element.addChild("x-io-span")); }

HTML& IOBase::renderOptionHTML(HTML& element) const { return renderFieldAttributes(element.addChild("option")); }

HTML& IOBase::renderDataSourceHTML(HTML& element, bool buffered) const {
  HTML& source = element.addChild("x-data-source");
  source.setAttribute("buffered", buffered ? "true" : "false");
  renderFieldAttributes(source);
  if (const FieldBase* field = valueField()) {
    source.setAttribute("value", field->toText());
    source.setAttribute("time", field->timestampText());
  }
  return source;
}

HTML& IOBase::renderPlotHTML(HTML& element) const {
  HTML& figure = element.addChild("figure");
  figure.setAttribute("bottom-axis-label-visible", "true")
      .setAttribute("bottom-axis-domain-mode", "fit")
      .setAttribute("bottom-axis-rounded", "true")
      .setAttribute("bottom-axis-domain-min", "0")
      .setAttribute("bottom-axis-domain-max", "10")
      .setAttribute("right-axis-label-visible", "true")
      .setAttribute("right-axis-label-text", getLabel())
      .setAttribute("right-axis-domain-mode", "fixed_soft")
      .setAttribute("right-axis-padding", "100")
      .setAttribute("right-axis-domain-min", "-1")
      .setAttribute("right-axis-domain-max", "1")
      .setAttribute("grid-visible-x", "true")
      .setAttribute("grid-visible-y", "true");
  if (isFloatingPoint())
    figure.setAttribute("right-axis-format", ".3~g");
  else if (isNumeric())
    figure.setAttribute("right-axis-format", ".0f");
  renderDataSourceHTML(figure, true);
  return figure;
}

HTML& IOBase::renderPreviewHTML(HTML& element) const { return renderFormGroupHTML(element, getLabel()); }

HTML& IOBase::renderFormGroupHTML(HTML& element, StringView label) const {
  HTML& group = element.addDiv("bp5-form-group");
  if (!label.empty()) group.addLabel("bp5-label", label);
  renderInlineHTML(group.addDiv("bp5-form-content"));
  return group;
}

HTML& IOBase::renderInlineHTML(HTML& element) const { return renderInputHTML(element); }

HTML& IOBase::renderValueHTML(HTML& element) const {
  renderPreviewHTML(element).addClass("bp5-large");
  return Node::renderValueHTML(element);
}

HTML& IOBase::renderFieldsHTML(HTML& element) const {
  HTML& section = element.addSection("", "Field Values", "list-columns");
  std::vector<const FieldBase*> fields;
  forEachChild<FieldBase>([&](const FieldBase* field) { fields.push_back(field); });
  std::sort(fields.begin(), fields.end(),
            [](const FieldBase* a, const FieldBase* b) { return a->getIndex() < b->getIndex(); });
  for (const FieldBase* field : fields)
    if (!field->isUnset()) field->renderPreviewHTML(section).addClass("bp5-inline");
  return element;
}

// --- Markdown ---------------------------------------------------------------------

markdown::Document& IOBase::describeClass(markdown::Document& doc) const {
  Node::describeClass(doc);
  doc.append("This type of IO stores a ");
  markdown::code(doc, valueTypeName());
  return doc.append(" value. ");
}

markdown::Document& IOBase::describeType(markdown::Document& doc) const {
  Node::describeType(doc);
  doc.append("This IO has the value type ");
  markdown::code(doc, valueTypeName());
  return doc.append(". ");
}

// --- local display: drawn by the IO renderings ---------------------------------------

void IOBase::showKeyboardLVO(LVO&) const {}
LVO& IOBase::renderInputLVO(LVO& lvo) const { return lvo; }
LVO& IOBase::renderColumnLVO(LVO& lvo) const { return lvo; }
LVO& IOBase::renderRowLVO(LVO& lvo) const { return lvo; }
LVO& IOBase::renderStateBoxLVO(LVO& lvo) const { return lvo; }
LVO& IOBase::renderChartLVO(LVO& lvo) const { return lvo; }
