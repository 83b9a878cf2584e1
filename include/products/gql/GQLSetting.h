#pragma once
// The setting workspace of the beam-range product: detector records,
// tolerances, run-preset programs, plot colours and the board's settings.
// It holds no settings of its own: its four windows show the product's
// nodes. Without a beam-range product as its parent it has no windows.

#include <memory>

#include "core/Component.h"
#include "web/WorkWindow.h"

class GQL;

class GQLSetting : public Component {
 public:
  // The detector records.
  class DetectorConfigWindow : public ReferenceWorkWindow<GQL> {
   public:
    DetectorConfigWindow(const VTree& tree, GQL& product);
    ~DetectorConfigWindow() override;
    HTML& renderWindowHTML(HTML& element) const override;
  };
  // The tolerances, the run-preset programs and the plot colours.
  class UserToleranceConfigWindow : public ReferenceWorkWindow<GQL> {
   public:
    UserToleranceConfigWindow(const VTree& tree, GQL& product);
    ~UserToleranceConfigWindow() override;
    HTML& renderWindowHTML(HTML& element) const override;
  };
  // The channel values, the channel suppressions, the pin mapping and the
  // operation mode.
  class ConfigurationWindow : public ReferenceWorkWindow<GQL> {
   public:
    ConfigurationWindow(const VTree& tree, GQL& product);
    ~ConfigurationWindow() override;
    HTML& renderWindowHTML(HTML& element) const override;
  };

  explicit GQLSetting(const VTree& tree);
  ~GQLSetting() override;

  // The parent product; null when the parent is none.
  GQL* const product;
  std::unique_ptr<ReferenceWorkWindow<GQL>> window;
  std::unique_ptr<DetectorConfigWindow> detector_window;
  std::unique_ptr<UserToleranceConfigWindow> user_tolerance_window;
  std::unique_ptr<ConfigurationWindow> gql_setting_window;
};
