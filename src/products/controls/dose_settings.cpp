#include "products/controls/dose_settings.h"

#include "core/AnalogIO.h"
#include "core/IOBase.h"
#include "core/SimpleExpressionIO.h"
#include "core/member.h"

namespace dose_settings {

VTree setting(Vertex* owner, const char* name, const char* label, const char* detail, const char* value,
              const char* units, const char* store, const char* permissions) {
  VTree tree = member::tree(owner, name, label, detail).set("value", value);
  if (units) tree.set("units", units);
  if (store) tree.set("store", store);
  if (permissions) tree.set("permissions", permissions);
  return tree;
}

VTree read_only(VTree tree) {
  tree.set("readonly", "true");
  return tree;
}

void set_readonly(IOBase& io, bool readonly) {
  if (io.readonly.timestamp() == 0 || io.readonly.get() != readonly) io.readonly.set(readonly);
}

void follow_dose(const AnalogIO& dose, SimpleExpressionIO& expression, AnalogIO& charge) {
  const double value = dose.value.get();
  if (value > 0) {
    charge.value.set(expression.evaluate(value));
    set_readonly(charge, true);
  } else {
    set_readonly(charge, false);
  }
}

}  // namespace dose_settings
