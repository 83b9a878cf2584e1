#pragma once
// A demonstration of the browser's window model ("quiltra_workspace"): eight
// work windows of fixed content (buttons, text signals and a beam image)
// whose bodies try out the interface's rows, columns and input elements.
// Each window logs "WINDOW:" and its path when it has started. Nothing is
// measured or controlled: the IOs only hold what the browser writes.
//
// The windows exist only as members of the workspace; the fifth one keeps
// the name "dose_conrol_window", which layouts and live-data paths use.
//
// Threads: built and started on the start-pass thread; renderings only read;
// values change on the thread that writes them (a live-data set, a press).

#include <array>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/ImageIO.h"
#include "core/StringIO.h"
#include "web/WorkWindow.h"

class QuiltraWorkspace : public Component {
 public:
  // The common base of the windows: logs the window's start.
  class QuiltraWindow : public WorkWindow {
   public:
    explicit QuiltraWindow(const VTree& tree);
  };

  // Each heading window shows its own path in an "h1", which it returns.
  class LogoWindow : public QuiltraWindow {
   public:
    explicit LogoWindow(const VTree& tree);
    HTML& renderWindowHTML(HTML& element) const override;
    std::array<ButtonIO, 4> buttons;
  };
  class DisplayPanel : public QuiltraWindow {
   public:
    explicit DisplayPanel(const VTree& tree);
    HTML& renderWindowHTML(HTML& element) const override;
    std::array<ButtonIO, 4> buttons;
  };
  // An empty styled block: its buttons are not shown.
  class AcquisitionWindow : public QuiltraWindow {
   public:
    explicit AcquisitionWindow(const VTree& tree);
    HTML& renderWindowHTML(HTML& element) const override;
    std::array<ButtonIO, 4> buttons;
  };
  class SignalWindow : public QuiltraWindow {
   public:
    explicit SignalWindow(const VTree& tree);
    HTML& renderWindowHTML(HTML& element) const override;
    std::array<StringIO, 8> signals;
  };
  class DoseControlWindow : public QuiltraWindow {
   public:
    explicit DoseControlWindow(const VTree& tree);
    HTML& renderWindowHTML(HTML& element) const override;
    std::array<ButtonIO, 3> buttons;
    std::array<StringIO, 4> signals;
  };
  class PositionWindow : public QuiltraWindow {
   public:
    explicit PositionWindow(const VTree& tree);
    HTML& renderWindowHTML(HTML& element) const override;
    ImageIO beam_image;
  };
  class SensorWindow : public QuiltraWindow {
   public:
    explicit SensorWindow(const VTree& tree);
    HTML& renderWindowHTML(HTML& element) const override;
    std::array<StringIO, 4> signals;
  };
  class FunctionalWindow : public QuiltraWindow {
   public:
    explicit FunctionalWindow(const VTree& tree);
    HTML& renderWindowHTML(HTML& element) const override;
    std::array<ButtonIO, 8> buttons;
  };

  explicit QuiltraWorkspace(const VTree& tree);
  ~QuiltraWorkspace() override;

  // Logs "WINDOW:" followed by the window's path.
  static void logWindow(const WorkWindow& window);

  LogoWindow logo_window;
  DisplayPanel display_panel;
  AcquisitionWindow acquisition_window;
  SignalWindow signal_window;
  DoseControlWindow dose_conrol_window;
  PositionWindow position_window;
  SensorWindow sensor_window;
  FunctionalWindow functional_window;
};
