#pragma once
// A PV's table of attribute read functions: a read hands the prototype to the
// table, which walks it member by member (nested containers included) and
// calls, for each member, the function installed for its application type.
// A member whose type has no function fails the read with
// S_gddAppFuncTable_badType; the first failing member ends the read.

#include <string_view>
#include <vector>

#include "epics/gdd.h"

template <class PV>
class gddAppFuncTable {
 public:
  using ReadFunc = caStatus (PV::*)(gdd&);

  caStatus installReadFunc(std::string_view name, ReadFunc function) {
    const unsigned type = gdd_app::type(name);
    if (functions_.size() <= type) functions_.resize(type + 1, nullptr);
    functions_[type] = function;
    return S_casApp_success;
  }

  caStatus read(PV& pv, gdd& value) const {
    if (value.isContainer()) {
      for (gdd& member : value.members())
        if (caStatus status = read(pv, member)) return status;
      return S_casApp_success;
    }
    const unsigned type = value.applicationType();
    if (type >= functions_.size() || functions_[type] == nullptr) return S_gddAppFuncTable_badType;
    return (pv.*functions_[type])(value);
  }

 private:
  std::vector<ReadFunc> functions_;
};
