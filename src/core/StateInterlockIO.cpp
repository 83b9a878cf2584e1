#include "core/StateInterlockIO.h"

#include "core/member.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "std/ascii.h"
#include "std/fmx.h"

namespace {

VTree state_interlock_text(StateInterlockIO* owner, const char* name, const char* label, const char* detail) {
  VTree tree = member::tree(owner, name, label, detail).set("store", "interlocks").set("permissions", "protected");
  tree.events().get(EVENT_VALUE_CHANGED).connect([owner] { owner->setCondition(); });
  return tree;
}

// Which of the two texts take part.
enum class StateCheck { kNone, kSafe, kUnsafe, kBoth };

}  // namespace

StateInterlockIO::StateInterlockIO(const VTree& tree, IO<std::string>& observed)
    : InterlockIO(tree, Condition([] { return 0; }), {std::ref<Vertex>(observed)}),
      observed_(&observed),
      safe_state(state_interlock_text(this, "safe_state", "Safe State", "The state where there is no error.")),
      unsafe_state(state_interlock_text(this, "unsafe_state", "Unsafe State", "The state where there is an error.")) {}

StateInterlockIO::~StateInterlockIO() = default;

void StateInterlockIO::started() {
  // Built from the texts of the moment before the first evaluation.
  setCondition();
  InterlockIO::started();
}

InterlockIO::Condition StateInterlockIO::makeCondition() {
  // assign reuses the strings' storage: rebuilding with texts no longer than
  // before allocates nothing.
  safe_state.value.read([this](const std::string& text) { safe_.assign(text); });
  unsafe_state.value.read([this](const std::string& text) { unsafe_.assign(text); });
  const bool safe = !safe_state.isUnset() && !safe_.empty();
  const bool unsafe = !unsafe_state.isUnset() && !unsafe_.empty();
  const StateCheck check = safe && unsafe ? StateCheck::kBoth
                           : safe         ? StateCheck::kSafe
                           : unsafe       ? StateCheck::kUnsafe
                                          : StateCheck::kNone;
  return [this, check] {
    if (check == StateCheck::kNone || observed_->isUnset()) return 0;
    return observed_->value.read([this, check](const std::string& state) {
      const bool differs_from_safe = check != StateCheck::kUnsafe && !ascii::equals_ignore_case(state, safe_);
      const bool equals_unsafe = check != StateCheck::kSafe && ascii::equals_ignore_case(state, unsafe_);
      return differs_from_safe || equals_unsafe ? 1 : 0;
    });
  };
}

void StateInterlockIO::setPermissions(const std::string& policy) {
  InterlockIO::setPermissions(policy);
  safe_state.permissions.set(policy);
  unsafe_state.permissions.set(policy);
}

std::string StateInterlockIO::conditionText() const {
  std::string text = observed_->getLabel();
  const bool safe = !safe_state.isEmpty();
  const bool unsafe = !unsafe_state.isEmpty();
  std::string part;
  if (safe && unsafe)
    fmx::format(part, " != {0} or == {1}", fmx::Arguments().add(safe_state.value.get()).add(unsafe_state.value.get()));
  else if (safe)
    fmx::format(part, " != {0}", fmx::Arguments().add(safe_state.value.get()));
  else if (unsafe)
    fmx::format(part, " == {0}", fmx::Arguments().add(unsafe_state.value.get()));
  return text + part + InterlockIO::conditionText();
}

HTML& StateInterlockIO::renderObservedIO(HTML& element) const {
  observed_->renderPreviewHTML(element).addClass("bp5-inline compact");
  return element;
}

markdown::Document& StateInterlockIO::describeClass(markdown::Document& doc) const {
  InterlockIO::describeClass(doc);
  return doc.append("This interlock checks that a given state IO is in a specific state. ");
}

markdown::Document& StateInterlockIO::describeType(markdown::Document& doc) const {
  InterlockIO::describeType(doc);
  return doc.append(
      "This interlock condition will be true if the state IO is in the state specified by the safe and/or unsafe "
      "states. ");
}
