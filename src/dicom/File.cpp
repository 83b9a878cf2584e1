#include "dicom/File.h"

#include <utility>

#include "dcmtk/oflog/oflog.h"
#include "std/device.h"
#include "std/logging.h"

namespace dicom {

File::File(const std::string& path, OnLoaded onLoaded) { load(path, std::move(onLoaded)); }

void File::load(const std::string& path, OnLoaded onLoaded) {
  // The library logs to the console by itself otherwise; its failures reach
  // our log through the conditions below.
  OFLog::configure(OFLogger::OFF_LOG_LEVEL);
  const std::string host_path = device::confined(path);
  if (host_path.empty()) return;  // refused and logged by the resolver
  const OFCondition condition = loadFile(host_path.c_str());
  if (condition.bad()) {
    LOG("Error: Cannot load DICOM file \"", condition.text(), "\"");
    return;
  }
  onLoaded();
}

}  // namespace dicom
