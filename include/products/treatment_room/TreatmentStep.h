#pragma once
// One stage of a treatment in a simulated room, shown as one row of a step
// list: icon and label, the parameters the stage applies, and a start button
// whose colour, icon, caption and progress bar follow the step's state
// ("ready", "running", "done", and "pending" for the gantry step).
//
// A step talks to its device only by name: a direct child of that name and
// class below the nearest TreatmentSystem above the step. A step therefore
// stands below a room, and below a TreatmentPlan where it shows the patient;
// a child of the room's plan has both. Nothing in the system creates steps:
// code builds them from an attribute tree.
//
// Progress. A start that finds its device hands it the step's parameters and
// attaches one progress observer to the device, which turns the device's
// values into percent and finally "done". A step holds one observer at a
// time: a new start replaces the earlier one, whose start values would make
// percent jump between the two on every cycle; the destructor detaches it.
//
// Threads. The start runs on the thread that presses start_button; the
// observers run on the device's simulation thread and once on the starting
// thread. The step's tracking lock keeps a start and an observer run of the
// same step apart, and keeps an observer from running once the destructor
// has begun. Only the step's own IOs are written under it.

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/Event.h"
#include "core/IO.h"
#include "core/Node.h"
#include "core/StringIO.h"
#include "core/VectorIO.h"
#include "products/treatment_room/TreatmentSystem.h"

class PatientModule;

class TreatmentStep : public Node {
 public:
  explicit TreatmentStep(const VTree& tree);
  ~TreatmentStep() override;

  // The row: title column with icon, label and parameter block, then the
  // start button with its progress bar. Returns the row.
  HTML& renderPreviewHTML(HTML& element) const override;

  // Starts the stage; the base sets state to "running" unless it already is.
  virtual void startStep();
  // Appends the step's parameter block to the title column and returns it;
  // the base appends nothing.
  virtual HTML& renderParametersHTML(HTML& element) const;

  // Derives done, the colours and the button's caption and icon from state.
  void refreshState();
  // The child "patient" of the nearest TreatmentPlan, when it is a
  // PatientModule.
  PatientModule* patientModule() const;

  StringIO state;
  StringIO state_color;
  StringIO button_color;
  DigitalIO done;
  ButtonIO start_button;
  StringVectorIO required;
  StringIO time_remaining;
  IO<int> percent;

 protected:
  // The room's direct child of that name when it is a T; none without a
  // room above the step.
  template <typename T>
  T* findDevice(const char* name) const {
    TreatmentSystem* room = findAncestor<TreatmentSystem>();
    return room ? dynamic_cast<T*>(room->findChild(name)) : nullptr;
  }

  // Replaces the step's progress observer by one on each of the events and
  // runs it once at once, on this thread.
  void track(std::initializer_list<Event<>*> events, std::function<void()> observer);
  // The integer nearest to 99 × share (halves away from zero); a share that
  // is not a number counts as 1, others are clamped to 0 to 1.
  static int progressOf(double share);
  bool isState(const char* text) const {
    return state.value.read([text](const std::string& value) { return value == text; });
  }
  void setState(const char* text) { state.value.set(text); }
  void setPercent(int value) { percent.value.set(value); }

  // Ends the progress observer for good: no run starts after it returns and
  // none is under way. Every step type calls it first in its destructor,
  // before its own IOs, which the observer reads, are destroyed.
  void detach();

  // Held by a start and by every observer run.
  std::recursive_mutex& trackingLock() const { return tracking_->lock; }

 private:
  struct Tracking {
    std::recursive_mutex lock;
    bool alive = true;
  };
  std::shared_ptr<Tracking> tracking_ = std::make_shared<Tracking>();
  std::vector<Disconnector> observers_;
};
