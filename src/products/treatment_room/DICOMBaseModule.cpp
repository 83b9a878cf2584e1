/*
 * Passes its tree on to Component and adds nothing else here.
 */
#include "products/treatment_room/DICOMBaseModule.h"

DICOMBaseModule::DICOMBaseModule(const VTree& tree) : Component(tree) {}

DICOMBaseModule::~DICOMBaseModule() = default;
