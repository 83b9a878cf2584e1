#pragma once
// A text IO that holds the key of a requirement in the issue tracker (a
// project key, a hyphen and a number, such as "QVA-107") and shows it as a
// link to that requirement's page, so that a test result or an interlock can
// be traced to what it verifies. Test cases and interlocks carry one as their
// child "requirement".

#include "core/StringIO.h"

class RequirementIO : public StringIO {
 public:
  // The web address of the tracker; a key's page is at "/browse/" + key.
  static constexpr const char* kTrackerURL = "https://tracker.qva.internal";

  explicit RequirementIO(const VTree& tree);
  ~RequirementIO() override;

  // A "row align-center" div holding the link to the requirement, or nothing
  // while the key is empty. Returns the row.
  HTML& renderPreviewHTML(HTML& element) const override;
  // The address of the requirement's page, the key percent-encoded.
  std::string requirementURL() const;
};
