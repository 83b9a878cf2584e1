/*
 * Logs the text of a DCMTK condition without testing whether it is bad.
 */
#include "dicom/ItemAccess.h"

#include "std/logging.h"

namespace dicom::access {

void reportFailure(const OFCondition& condition) {
  LOG("Error: Cannot access item data \"", condition.text(), "\"");
}

}  // namespace dicom::access
