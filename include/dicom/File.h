#pragma once
// A DICOM file as the library holds it; after a successful load its dataset
// (getDataset) is what RTPlanGeneric::read reads. It keeps the last loaded
// dataset until the next load replaces it.
//
// The path is a device path from a setting or an upload: it goes through the
// device root's confinement before the library opens it.

#include <functional>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"

namespace dicom {

class File : public DcmFileFormat {
 public:
  using OnLoaded = std::function<void()>;

  File() = default;
  // Loads at once, as load does.
  File(const std::string& path, OnLoaded onLoaded);

  // Silences the library's own logger, then loads the file with the library's
  // default options (transfer syntax and meta header detected, long values
  // left in the file until read). Calls onLoaded once on success (an empty
  // one throws std::bad_function_call); on failure logs "Error: Cannot load
  // DICOM file " with the library's condition text and returns.
  void load(const std::string& path, OnLoaded onLoaded);
};

}  // namespace dicom
