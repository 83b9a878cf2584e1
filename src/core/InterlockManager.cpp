#include "core/InterlockManager.h"

#include "core/FieldBase.h"
#include "core/InterlockIO.h"
#include "core/NodeFactory.h"
#include "core/PermitIO.h"
#include "core/member.h"
#include "formats/CSVBuilder.h"
#include "formats/HTML.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/x2x.h"

namespace {

NodeFactory::Registration<InterlockManager> InterlockManager_registration("interlock_manager");

VTree interlock_manager_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Interlocks")
      .set("icon", "lock")
      .set("state/icon", "lock")
      .set("detail", "View and configure interlocks and permits.")
      .merge(tree);
}

void report_cell(CSVBuilder& csv, const std::string& text) { x2x::to_json(text, csv.nextField().text()); }

// The value's text; an unset flag reads false, as the interlock reads it.
std::string report_value(const IOBase& io) {
  std::string text;
  if (const FieldBase* field = io.valueField()) field->appendText(text);
  return text;
}

}  // namespace

InterlockManager::InterlockManager(const VTree& tree)
    : Component(interlock_manager_defaults(tree)),
      clear_faults_button([this] {
        VTree button = member::tree(this, "clear_faults_button", "Clear Faults",
                                    "Clears out any active or latching faults.")
                           .set("icon", "clean");
        button.events().get(EVENT_IO_PRESSED).connect([this] { clearParentFaults(); });
        return button;
      }()),
      generate_report_button([this] {
        VTree button = member::tree(this, "generate_report_button", "Generate",
                                    "Generates a report of all interlocks in the form of a CSV file.")
                           .set("icon", "build");
        button.events().get(EVENT_VALUE_CHANGED).connect([this] { writeReport(); });
        return button;
      }()) {}

InterlockManager::~InterlockManager() = default;

void InterlockManager::clearParentFaults() {
  if (auto* parent = dynamic_cast<Component*>(getParent())) parent->clearFaults();
}

std::string InterlockManager::reportText() const {
  CSVBuilder csv;
  for (const char* header :
       {"Path", "Parent", "Permit", "Label", "Requirement", "Enabled", "Latching", "Detail", "Condition"})
    report_cell(csv, header);
  csv.endRow();
  auto* parent = dynamic_cast<Component*>(getParent());
  if (!parent) return csv.str();
  parent->forEachChildNodeRecursive<InterlockIO>([&](InterlockIO* interlock) {
    const Vertex* above = interlock->getParent();
    const auto* permit = dynamic_cast<const PermitIO*>(above);
    report_cell(csv, interlock->getPath());
    report_cell(csv, above ? above->getPath() : std::string());
    report_cell(csv, permit ? permit->getLabel() : std::string("None"));
    report_cell(csv, interlock->getLabel());
    report_cell(csv, report_value(interlock->requirement));
    report_cell(csv, report_value(interlock->enabled));
    report_cell(csv, report_value(interlock->latching));
    report_cell(csv, interlock->detail.get());
    report_cell(csv, interlock->conditionText());
    csv.endRow();
  });
  return csv.str();
}

void InterlockManager::writeReport() {
  const std::string text = reportText();
  filesystem::create_dir(device::path(kReportFolder));
  filesystem::write_file(device::path(kReportPath), text, true);
}

// --- pages ----------------------------------------------------------------------------

HTML& InterlockManager::renderContentHTML(HTML& element) const {
  if (const auto* parent = dynamic_cast<const Component*>(getParent())) parent->renderInterlocksHTML(element);
  return element;
}

HTML& InterlockManager::renderDialogHTML(HTML& element) const {
  HTML& container = element.addDiv("bp5-dialog-container");
  HTML& dialog = container.addDiv("bp5-dialog");
  dialog.setAttribute("style", "width: unset; padding-bottom: 0;");
  renderToolbarHTML(dialog.addDiv("bp5-dialog-header gaps padding-05"));
  HTML& body = dialog.addDiv("bp5-dialog-body column scroll gaps margin-0 padding-1");
  body.setAttribute("style", "width: 32rem;");
  renderContentHTML(body.addDiv("column gaps grow-1"));
  renderFooterHTML(dialog);
  return container;
}

HTML& InterlockManager::renderInlineHTML(HTML& element) const {
  HTML& link = renderLinkHTML(element);
  link.setText("");
  link.addClass("bp5-button");
  link.addClass("bp5-icon-" + icon.get());
  link.setAttribute("style", "position: relative; overflow: visible;");
  state.renderFieldAttributes(link.addChild("x-state-tag")).setAttribute("iconic", "true");
  return link;
}

HTML& InterlockManager::renderPreviewHTML(HTML& element) const {
  renderInlineHTML(element);
  element.addChild("span").setText(getLabel());
  return element;
}

HTML& InterlockManager::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  state.renderFieldAttributes(summary.addChild("x-state-tag")).setAttribute("iconic", "true");
  return summary;
}

HTML& InterlockManager::renderSummaryHTML(HTML& element) const { return renderSummaryHTML(element, getLabel()); }

HTML& InterlockManager::renderValueHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  row.addDiv("grow-1");
  clear_faults_button.renderInputHTML(row);
  return row;
}
