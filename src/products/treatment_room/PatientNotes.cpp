/*
 * Holds the patient notes as one read-only field with a preset text.
 */
#include "products/treatment_room/PatientNotes.h"

#include "core/member.h"

namespace {

VTree patient_notes_defaults(const VTree& tree) {
  return VTree().set("label", "Notes").set("icon", "assignment").merge(tree);
}

}  // namespace

// The two adjacent literals join into a single value, and the comma that ends the first is part of
// it.
PatientNotes::PatientNotes(const VTree& tree)
    : Component(patient_notes_defaults(tree)),
      notes(member::tree(this, "notes")
                .set("value",
                     "This is where therapists can see and edit patient specific notes.,"
                     "This can be expanded to see more details.")
                .set("readonly", "true")) {}

PatientNotes::~PatientNotes() = default;
