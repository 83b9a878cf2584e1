#pragma once
// The three-dimensional view of a simulated treatment room. The component
// carries data only: the camera selection and the pose the view shows
// (gantry angle, table position and rotation, beam position). The browser
// script kScript draws the room on the canvas that renderHTML writes and
// finds the values in data elements inside that canvas, which the page's
// live-data binding keeps current.
//
// The pose IOs are read-only to users and nothing in the room writes them:
// they show their defaults or the values the configuration gives.
//
// The camera options are shown: the select offers only options that are not
// hidden, and hidden ones would leave the selector empty.

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/SelectIO.h"
#include "core/VectorIO.h"

class Visual3D : public Component {
 public:
  explicit Visual3D(const VTree& tree);
  ~Visual3D() override;

  // The script, then a frame holding the canvas with one data element per
  // IO child and, floating over its top right corner, the camera selector.
  // Replaces the ordinary node page.
  HTML& renderHTML(HTML& element) const override;

  static constexpr const char* kScript = "/root/web/3d.js.gz";

  SelectIO camera_view;
  // The options, children of the select.
  ButtonIO gantry_view;
  ButtonIO nozzle_view;
  AnalogIO gantry_angle;
  AnalogVectorIO table_position;
  AnalogVectorIO table_rotation;
  AnalogVectorIO beam_position;
};
