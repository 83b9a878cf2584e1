/*
 * Shows one of five measured sources in a unit the user picks. The unit's name, held in mode, is
 * turned into an expression, a variable times a scale; each change of a source then copies all
 * five readings into the expression's variables and stores the result as this node's value. The
 * unit names tie it together: the same strings name the select's options, fill the popup's rows
 * and are searched for fragments to find the scale and the variable.
 */
#include "products/SW63Dynamic.h"

#include <string>

#include "core/member.h"
#include "graphics/ScreenGUI.h"
#include "std/x2x.h"

namespace {

// The name does double duty: it names the option under mode, and updateExpression() searches it
// for the prefix and the quantity, so a renamed unit can lose its scale.
struct Unit {
  const char* name;
  const char* label;
};

// In the order the select offers them.
constexpr Unit kUnits[] = {
    {"charge_u_c", "µC"},
    {"charge_n_c", "nC"},
    {"charge_p_c", "pC"},
    {"charge_f_c", "fC"},
    {"current_u_a", "µA"},
    {"current_n_a", "nA"},
    {"current_p_a", "pA"},
    {"current_f_a", "fA"},
    {"dose_1_gy", "Gy"},
    {"dose_m_gy", "mGy"},
    {"dose_u_gy", "µGy"},
    {"dose_rad", "Rad"},
    {"dose_gym", "Gy/m"},
    {"dose_mgys", "mGy/s"},
    {"dose_radm", "Rad/m"},
    {"dose_rads", "Rad/s"},
    {"pulse_count", "Cnt"},
    {"pulse_rate", "Hz"},
    {"temperature_internal_c", "°C"},
    {"high_voltage_v", "HV"},
};

// The popup's rows: a heading and up to three units (null: a blank cell).
struct PopupRow {
  const char* heading;
  const char* units[3];
};

// Each name must match one in kUnits exactly, or option() finds nothing and the cell stays blank.
constexpr PopupRow kPopupRows[] = {
    {"Coulomb", {"charge_u_c", "charge_n_c", "charge_p_c"}},
    {"Ampere", {"current_u_a", "current_n_a", "current_p_a"}},
    {"Dose", {"dose_1_gy", "dose_m_gy", "dose_gym"}},
    {"Pulses", {"pulse_count", "pulse_rate", nullptr}},
    {"Monitor", {"temperature_internal_c", "high_voltage_v", nullptr}},
};

VTree sw63_dynamic_defaults(const VTree& tree) { return VTree().set("readonly", "true").merge(tree); }

bool has(const std::string& text, const char* fragment) { return text.find(fragment) != std::string::npos; }

}  // namespace

SW63Dynamic::SW63Dynamic(const VTree& tree, IntegralIO& charge, AnalogIO& current, CounterIO& pulses,
                         AnalogIO& temperature, AnalogIO& high_voltage)
    : AnalogIO(sw63_dynamic_defaults(tree)),
      charge_source(charge),
      current_source(current),
      pulses_source(pulses),
      temperature_source(temperature),
      high_voltage_source(high_voltage),
      exp(member::tree(this, "exp").set("value", "0.0")),
      mode(member::tree(this, "mode", "Mode").set("store", "config")) {
  // Each option hangs under mode, so mode must exist before this loop runs.
  for (const Unit& unit : kUnits)
    options_.push_back(std::make_unique<ButtonIO>(member::tree(&mode, unit.name, unit.label)));
  // The expression reads these members when it is evaluated, so update() has to fill them first.
  exp.addVariable("q", q);
  exp.addVariable("i", i);
  exp.addVariable("p", p);
  exp.addVariable("ti", ti);
  exp.addVariable("hv", hv);
  get(EVENT_NODE_INITIALIZED).connect([this] { initialize(); });
}

SW63Dynamic::~SW63Dynamic() = default;

void SW63Dynamic::initialize() {
  mode.get(EVENT_VALUE_CHANGED).connect([this] { updateExpression(); });
  // The expression is set before the sources are connected, so the first update() already uses the
  // configured unit.
  updateExpression();
  for (IOBase* source : std::initializer_list<IOBase*>{&charge_source, &current_source, &pulses_source,
                                                       &temperature_source, &high_voltage_source})
    source->get(EVENT_VALUE_CHANGED).connect([this] { update(); });
}

// For charge_n_c the fragment _n_ gives 1e9 and charge gives q, so the text is q times 1e9 and a
// charge of 2.5e-9 shows as 2.5.
void SW63Dynamic::updateExpression() {
  const std::string name = mode.value.get();
  // Names without a prefix fragment, such as high_voltage_v, keep a scale of 1.
  double scale = 1.0;
  if (has(name, "_u_"))
    scale = 1e6;
  else if (has(name, "_n_"))
    scale = 1e9;
  else if (has(name, "_p_"))
    scale = 1e12;
  else if (has(name, "_f_"))
    scale = 1e15;
  const char* symbol = "0";
  if (has(name, "charge"))
    symbol = "q";
  else if (has(name, "current"))
    symbol = "i";
  else if (has(name, "pulse_count"))
    symbol = "p";
  else if (has(name, "temperature_internal"))
    symbol = "ti";
  else if (has(name, "high_voltage"))
    symbol = "hv";
  std::string text = std::string(symbol) + " * ";
  x2x::to_string(scale, text);
  exp.value.set(text);
}

void SW63Dynamic::update() {
  q = charge_source.value.get();
  i = current_source.value.get();
  p = static_cast<double>(pulses_source.value.get());
  ti = temperature_source.value.get();
  hv = high_voltage_source.value.get();
  value.set(exp.evaluate());
}

// Compares the text of the names, not their pointers; null means that no option has this name.
ButtonIO* SW63Dynamic::option(const char* name) {
  for (const auto& button : options_)
    if (StringView(button->getName()) == StringView(name)) return button.get();
  return nullptr;
}

void SW63Dynamic::renderButton(ScreenGUI& gui) {
  if (gui.button(mode.getSelectedLabel())) {
    // The popup is drawn from the next call on, as this one returns at once.
    popup_open = true;
    return;
  }
  gui.popup(popup_open, getPath(), "Configure Display Units", [this, &gui](const ScreenGUI::Function& close) {
    gui.rowDynamic(0, 5);
    gui.rowTemplate({{0.3f,
                      [&gui] {
                        gui.group(
                            [&gui] {
                              for (const PopupRow& row : kPopupRows) gui.label(row.heading);
                            },
                            1);
                      }},
                     {0.7f,
                      [this, &gui, &close] {
                        gui.group(
                            [this, &gui, &close] {
                              for (const PopupRow& row : kPopupRows) {
                                for (const char* name : row.units) {
                                  ButtonIO* unit = name ? option(name) : nullptr;
                                  if (!unit) {
                                    gui.spacer();
                                    continue;
                                  }
                                  if (!gui.button(unit->getLabel())) continue;
                                  // Picking the unit already in force sets nothing and just closes
                                  // the popup.
                                  if (mode.value.get() != unit->getName()) mode.value.set(unit->getName());
                                  close();
                                }
                                // Three unit cells and this spacer fill the group's four columns,
                                // so the next row starts at the left.
                                gui.spacer();
                              }
                            },
                            4);
                      }}},
                    1000);
  });
}
