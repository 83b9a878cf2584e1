#pragma once
// The therapists' notes on the patient of a treatment plan, shown with the
// patient module.

#include "core/Component.h"
#include "core/VectorIO.h"

class PatientNotes : public Component {
 public:
  explicit PatientNotes(const VTree& tree);
  ~PatientNotes() override;

  StringVectorIO notes;
};
