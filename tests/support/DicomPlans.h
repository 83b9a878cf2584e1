#pragma once
// Small DICOM files made by the tests themselves with the library's data API:
// an RT Plan, an RT Ion Plan and an image object that is neither. Tests take
// one, change its dataset (remove or empty an attribute, renumber a beam) and
// write it under their device root.
//
// The RT Plan "PLAN-A": two fraction groups, the first referencing beam 1
// (meterset 150) and beam 2 (meterset 200, or the number given), the second
// without a Referenced Beam Sequence; beam 1 "AP" with three control points
// (cumulative weights 0, 0.5, 1; gantry angles 0, 90, 180; the first with
// Isocenter Position 0\10.5\-3 and the 32-bit Gantry Pitch Angle 0.1) and one
// applicator with one geometry item; the second beam "LAT" with two control
// points and no isocenter. Both final weights are 1.
// The RT Ion Plan "ION-A": one fraction group referencing ion beam 1
// (meterset 80); ion beam 1 "P1" whose ion control point 0 has Gantry Angle
// 90.

#include <memory>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"

namespace test::dicom_plans {

std::unique_ptr<DcmFileFormat> rt_plan(int second_beam_number = 2);
std::unique_ptr<DcmFileFormat> rt_ion_plan();
std::unique_ptr<DcmFileFormat> image();

// Writes the file at a device path of the current device root and returns
// the device path.
std::string write(DcmFileFormat& file, const std::string& device_path);

}  // namespace test::dicom_plans
