#pragma once
// The list of a patient's images, to which the imaging system adds entries
// when an acquisition finishes. It has no node-factory key: its owner places
// it as the child "images" of the plan's patient module, where the imaging
// system looks for it.

#include "core/Component.h"
#include "core/VectorIO.h"

class PatientImages : public Component {
 public:
  explicit PatientImages(const VTree& tree);
  ~PatientImages() override;

  // A centred column: the node's link, then a second, textless link holding
  // a box that the browser fills with one photo icon per entry of images
  // (a list template bound to the list). Returns the column.
  HTML& renderPreviewHTML(HTML& element) const override;

  StringVectorIO images;
};
