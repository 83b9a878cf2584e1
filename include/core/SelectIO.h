#pragma once
// The choice element: a state IO whose text value is the name of one of its
// options. Options are IOs, as a rule buttons: pressing an option writes its
// name into the value (refused, with an "Error: " line, while the select's
// permission policy is closed), and writing an option's name selects it too. They are
// what an owner offers with addOption before the third start pass (first, in
// the order offered), then the IOs built or configured under the select, in
// declaration order. The select's own members (state_time, dropdown,
// enable_when_selected) are never options: they are settings, not choices.
//
// From the third start pass on, every write of the value is followed by
// updateSelection, which keeps the value on a known option: a value naming
// none is stored and announced, then replaced by the first option's name. With
// a single option that option is selected whatever the value says.
//
// Unlike a plain state the select is writable. The browser shows it as a
// segmented control or, with `dropdown`, as a dropdown.
//
// Threads: the option list is filled before users can reach the select and is
// read-only afterwards; selection runs on the writer's (or presser's) thread.

#include <string>
#include <vector>

#include "core/DigitalIO.h"
#include "core/StateIO.h"

class SelectIO : public StateIO<std::string> {
 public:
  explicit SelectIO(const VTree& tree);
  ~SelectIO() override;

  HTML& renderPreviewHTML(HTML& element) const override;
  void init2() override;
  HTML& renderInlineHTML(HTML& element) const override;
  HTML& renderFormGroupHTML(HTML& element, StringView label) const override;
  using StateIO<std::string>::renderSummaryHTML;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;
  markdown::Document& describeExamples(markdown::Document& doc) const override;
  // An "x-select" element with an "option" for every option that is not hidden.
  HTML& renderInputHTML(HTML& element) const override;
  using StateIO<std::string>::renderInputHTML;

  // Appends an option; a button option selects itself when pressed. Must
  // live as long as the select.
  void addOption(IOBase& option);
  // None without options; the only one when there is one; else the first
  // whose name is the value.
  IOBase* getSelectedOption() const;
  std::string getSelectedName() const;
  std::string getSelectedLabel() const;
  bool isSelected(const IOBase& option) const;
  // Brings the value onto an option (the only one, or the first when the
  // value names none).
  void updateSelection();

  const std::vector<IOBase*>& options() const { return options_; }

  DigitalIO dropdown;
  DigitalIO enable_when_selected;

 private:
  std::vector<IOBase*> options_;
  // A value the field does not take (a write it refuses) must not make the
  // correction call itself through its own change event without end.
  bool updating_ = false;
};

// The choice of process signal for a hardware digital pin: a dropdown of ten
// fixed options, "null" by default.
class ProcessSignalSelectIO : public SelectIO {
 public:
  explicit ProcessSignalSelectIO(const VTree& tree);
  ~ProcessSignalSelectIO() override;

  static constexpr std::size_t kOptionCount = 10;

 private:
  std::vector<std::unique_ptr<class ButtonIO>> buttons_;
};
