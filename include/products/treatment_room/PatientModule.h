#pragma once
// The treatment plan's module "patient": the patient attributes of the read
// plan (read-only, unset until a plan is read), the patient's photograph with
// its upload, and the therapists' notes. The boron infusion step and the
// imaging system look below it for children "blood_boron_tracking" and
// "images", which the configuration adds; the module makes neither.
//
// The photograph is the file at img_upload's target: shown when it exists,
// else a "person" icon, tested on every render. Every image upload sets the
// target back to kImagePath (a configured target serves one upload), and the
// first start removes a photograph left from an earlier run.

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/StringIO.h"
#include "core/UploadIO.h"
#include "products/treatment_room/DICOMBaseModule.h"
#include "products/treatment_room/PatientNotes.h"

class PatientModule : public DICOMBaseModule {
 public:
  explicit PatientModule(const VTree& tree);
  ~PatientModule() override;

  // Each attribute as the reader returns it (dates, sexes and ages in their
  // DICOM text forms); one it cannot read becomes "" or 0.
  void readPlan(const dicom::RTPlanGeneric& plan) override;

  // A "details" block titled with the tooltip, "Patient Information", and
  // the content view inside; returns the "details".
  HTML& renderPreviewHTML(HTML& element) const override;
  // The photograph with its upload form beside the name, ID, birth date,
  // gender and weight.
  HTML& renderContentHTML(HTML& element) const override;
  // An open "details" block holding the card; returns the element handed in.
  HTML& renderDetailsHTML(HTML& element) const override;
  // The photograph and the value groups of name, ID, birth date, gender and
  // weight in three columns; returns the element handed in.
  virtual HTML& renderCardHTML(HTML& element) const;

  static constexpr const char* kImagePath = "/root/web/patient/patient_image.png";

  StringIO patient_name;
  StringIO patient_id;
  StringIO patient_dob;
  StringIO patient_gender;
  StringIO patient_ethnic_group;
  StringIO patient_age;
  StringIO patient_state;
  StringIO patient_occupation;
  AnalogIO patient_size;
  AnalogIO patient_body_mass_index;
  AnalogIO patient_weight;
  StringIO medical_alerts;
  UploadIO img_upload;
  DigitalIO patient_image;
  PatientNotes notes;

 private:
  HTML& renderPhotographHTML(HTML& element) const;
  static HTML& renderValueGroupHTML(HTML& element, const IOBase& io);
};
