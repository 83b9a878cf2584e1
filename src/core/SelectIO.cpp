#include "core/SelectIO.h"

#include <algorithm>
#include <memory>

#include "core/ButtonIO.h"
#include "core/PermissionPolicy.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "std/logging.h"

namespace {

VTree select_defaults(const VTree& tree) {
  return VTree().set("readonly", "false").set("icon", "multi-select").merge(tree);
}

bool is_on(const DigitalIO& io) { return !io.value.isUnset() && io.value.get(); }

// The lead-in and the options, each written by `write` and separated by
// commas, as one paragraph.
template <typename Write>
markdown::Document& describe_options(markdown::Document& doc, const std::vector<IOBase*>& options, const char* lead,
                                     Write write) {
  if (options.empty()) {
    doc.append("There are currently no available options.");
  } else {
    doc.append(lead);
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (i > 0) doc.append(", ");
      write(*options[i]);
    }
  }
  return markdown::paragraph(doc);
}

}  // namespace

SelectIO::SelectIO(const VTree& tree)
    : StateIO<std::string>(select_defaults(tree)),
      dropdown(member::tree(this, "dropdown", "Dropdown",
                            "If set to true, this IO will be rendered as a dropdown instead of a segmented control.")
                   .set("hidden", "true")),
      enable_when_selected(
          member::tree(this, "enable_when_selected", "Enable When Selected",
                       "If set to true, all selected options will be enabled when this IO is selected.")
              .set("value", "false")
              .set("hidden", "true")) {}

SelectIO::~SelectIO() = default;

void SelectIO::init2() {
  StateIO<std::string>::init2();
  std::vector<IOBase*> found;
  forEachChild<IOBase>([&](IOBase* child) {
    // The select's own members are settings, not choices.
    if (child == &state_time || child == &dropdown || child == &enable_when_selected) return;
    found.push_back(child);
  });
  std::stable_sort(found.begin(), found.end(),
                   [](const IOBase* a, const IOBase* b) { return a->getIndex() < b->getIndex(); });
  for (IOBase* option : found)
    if (std::find(options_.begin(), options_.end(), option) == options_.end()) addOption(*option);
  get(EVENT_VALUE_CHANGED).connect([this] { updateSelection(); });
  updateSelection();
}

void SelectIO::addOption(IOBase& option) {
  options_.push_back(&option);
  if (auto* button = dynamic_cast<ButtonIO*>(&option))
    button->get(EVENT_IO_PRESSED).connect([this, button] {
      // A choice is a write of the select: an option pressed while the
      // select's policy is closed leaves the value.
      if (const PermissionPolicy* bound = policy(); bound && !bound->isWritable()) {
        LOG("Error: ", button->getPath(), " refused: the policy \"", bound->getName(), "\" of ", getPath(),
            " is closed");
        return;
      }
      value.set(button->getName());
    });
}

IOBase* SelectIO::getSelectedOption() const {
  if (options_.empty()) return nullptr;
  if (options_.size() == 1) return options_.front();
  const std::string selected = value.get();
  for (IOBase* option : options_)
    if (selected == option->getName()) return option;
  return nullptr;
}

std::string SelectIO::getSelectedName() const {
  const IOBase* option = getSelectedOption();
  return option ? std::string(option->getName()) : std::string();
}

std::string SelectIO::getSelectedLabel() const {
  const IOBase* option = getSelectedOption();
  return option ? option->getLabel() : std::string();
}

bool SelectIO::isSelected(const IOBase& option) const { return getSelectedOption() == &option; }

void SelectIO::updateSelection() {
  if (updating_) return;
  updating_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{updating_};
  if (const IOBase* option = getSelectedOption()) {
    const std::string name = option->getName();
    if (value.isUnset() || value.get() != name) value.set(name);
    return;
  }
  if (options_.empty()) return;
  const std::string first = options_.front()->getName();
  if (value.isUnset() || value.get() != first) value.set(first);
}

// --- renderings -------------------------------------------------------------------

HTML& SelectIO::renderPreviewHTML(HTML& element) const { return IOBase::renderPreviewHTML(element); }

HTML& SelectIO::renderInlineHTML(HTML& element) const { return renderInputHTML(element); }

HTML& SelectIO::renderFormGroupHTML(HTML& element, StringView label) const {
  return IOBase::renderFormGroupHTML(element, label);
}

HTML& SelectIO::renderInputHTML(HTML& element) const {
  HTML& select = renderFieldAttributes(element.addChild("x-select"));
  if (is_on(dropdown)) select.setAttribute("dropdown", "true");
  if (is_on(enable_when_selected)) select.setAttribute("enable-when-selected", "true");
  // Hidden options come along, marked, so that the page can show one the
  // program reveals while it is open.
  for (const IOBase* option : options_) {
    HTML& entry = option->renderOptionHTML(select);
    if (option->hidden.get()) entry.setAttribute("hidden", "true");
  }
  return select;
}

// --- Markdown -----------------------------------------------------------------------

markdown::Document& SelectIO::describeClass(markdown::Document& doc) const {
  StateIO<std::string>::describeClass(doc);
  doc.append("This IO allows the users to pick from a list of predefined options.");
  markdown::paragraph(doc);
  return describe_options(doc, options_, "The available options include: ", [&](const IOBase& option) {
    markdown::code(doc, option.getLabel());
  });
}

markdown::Document& SelectIO::describeType(markdown::Document& doc) const {
  StateIO<std::string>::describeType(doc);
  doc.append("This IO allows the programmer to set the selected option with a string equal to the name of the option. ");
  doc.append("The IO can also be set by setting the corresponding child ");
  markdown::code(doc, "ButtonIO");
  doc.append(" high.");
  markdown::paragraph(doc);
  return describe_options(doc, options_, "The options include: ", [&](const IOBase& option) {
    markdown::code(doc, option.getName());
    doc.append(" ");
    markdown::code(doc, option.getLabel());
  });
}

markdown::Document& SelectIO::describeExamples(markdown::Document& doc) const {
  const std::string name = options_.empty() ? std::string("test") : std::string(options_.front()->getName());
  markdown::heading(doc, "Python HTTP Example");
  doc.append("The following Python example demonstrates how to set the selected option of a ");
  markdown::code(doc, "SelectIO");
  doc.append(" using the requests library. ");
  markdown::paragraph(doc);
  markdown::codeBlockBegin(doc, "python");
  doc.append("import requests\n");
  doc.append("import json\n");
  doc.append("\n");
  doc.append("url = \"").append(getURL()).append("/value.json\"\n");
  doc.append("\n");
  doc.append("# Set the selected option to '").append(name).append("'.\n");
  doc.append("print(requests.put(url, json.dumps(\"").append(name).append("\")).json())\n");
  doc.append("# Get the selected option.\n");
  doc.append("print(requests.get(url).json())\n");
  return markdown::codeBlockEnd(doc);
}

// --- process signal select ------------------------------------------------------------

namespace {

struct SignalOption {
  const char* name;
  const char* icon;
};

constexpr SignalOption kSignals[ProcessSignalSelectIO::kOptionCount] = {
    {"null", "blank"},
    {"in_gate", "pause"},
    {"in_safety", "endorsed"},
    {"in_point_start", "step-forward"},
    {"out_point_started", "offline"},
    {"out_point_done", "tick"},
    {"out_dose_enable", "flash"},
    {"out_q_pulse", "pulse"},
    {"out_beam_intensity", "pulse"},
    {"out_beam_shutoff", "pulse"},
};

VTree signal_defaults(const VTree& tree) { return VTree().set("value", "null").set("dropdown/value", "true").merge(tree); }

}  // namespace

ProcessSignalSelectIO::ProcessSignalSelectIO(const VTree& tree) : SelectIO(signal_defaults(tree)) {
  for (const SignalOption& signal : kSignals)
    buttons_.push_back(std::make_unique<ButtonIO>(
        VTree(this).set("name", signal.name).set("label", signal.name).set("icon", signal.icon)));
}

ProcessSignalSelectIO::~ProcessSignalSelectIO() = default;
