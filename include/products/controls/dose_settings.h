#pragma once
// The setting trees and read-only switching that the dose controllers share:
// a prescription that a dose expression drives turns read-only, and turns
// writable again, without a change event when nothing changes.

#include "core/VTree.h"

class AnalogIO;
class IOBase;
class SimpleExpressionIO;
class Vertex;

namespace dose_settings {

// A member setting with its value and, when given, its units, store and permissions.
VTree setting(Vertex* owner, const char* name, const char* label, const char* detail, const char* value,
              const char* units, const char* store, const char* permissions);

VTree read_only(VTree tree);

// Sets "readonly" only when it has never been set or differs.
void set_readonly(IOBase& io, bool readonly);

// A charge setting from its dose setting: while the dose is above 0, the
// expression's value for it, and read-only; else writable, its value kept.
void follow_dose(const AnalogIO& dose, SimpleExpressionIO& expression, AnalogIO& charge);

}  // namespace dose_settings
