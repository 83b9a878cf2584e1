#pragma once
// The interlock-test settings of the ion-chamber simulator's controller:
// three tests, each of which falsifies one control point of the beam the
// simulator plays so that the matching interlock of the readout under test
// can be tried. This node only holds, shows and announces the settings; the
// controller (TORVAController) applies them to its command table and
// register block.
//
// Announcements: every IO of a test fires the test's event 6 (the
// subscription rides in the IO's tree); each test that is visible when the
// holder starts fires the holder's event 6 in turn. A test hidden by the
// configuration is never forwarded, but still counts for isEnabled.
//
// Threads: changes run on the thread that sets the IO; the forwarding and
// the controller's handler run synchronously in that call. No lock.

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/Node.h"

class TORVAInterlocksTest : public Node {
 public:
  class TestInterlock : public Node {
   public:
    explicit TestInterlock(const VTree& tree);
    ~TestInterlock() override;

    HTML& renderContentHTML(HTML& element) const override;
    HTML& renderSummaryHTML(HTML& element, StringView label) const override;
    using Node::renderSummaryHTML;

    // "enabled" has been set and is true.
    bool isOn() const { return enabled.isTrue(); }

   protected:
    // A member's tree whose value changes fire this test's event 6.
    VTree announcing(VTree tree);

   public:
    DigitalIO enabled;
  };

  class GaussianInterlock : public TestInterlock {
   public:
    explicit GaussianInterlock(const VTree& tree);
    ~GaussianInterlock() override;

    IO<unsigned int> control_point_index;
    AnalogIO delta_position;
    AnalogIO delta_sigma;
  };

  class DoseInterlock : public TestInterlock {
   public:
    explicit DoseInterlock(const VTree& tree);
    ~DoseInterlock() override;

    IO<unsigned int> control_point_index;
    AnalogIO gain;
    AnalogIO offset;
  };

  explicit TORVAInterlocksTest(const VTree& tree);
  ~TORVAInterlocksTest() override;

  HTML& renderContentHTML(HTML& element) const override;
  // Whether any of the tests is enabled, hidden ones included.
  virtual bool isEnabled() const;

 private:
  void onInitialized();

 public:
  GaussianInterlock gaussian_interlock;
  DoseInterlock dose_strip_interlock;
  DoseInterlock dose_hcc_interlock;
};
