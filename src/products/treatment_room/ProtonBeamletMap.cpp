/*
 * Stores a proton beamlet map as parallel columns, where entry n of each column describes beamlet
 * n, and can fill them with a regular test grid. NozzleControl reads the columns by index and uses
 * size() to find the end.
 */
#include "products/treatment_room/ProtonBeamletMap.h"

#include <vector>

#include "core/member.h"

namespace {

constexpr int kLayers = 14;
constexpr int kHalfWidth = 7;  // spots -7 .. 7 on each axis
constexpr double kSpacing = 10.0;
constexpr double kSigma = 3.0;
constexpr double kCurrent = 0.1;
constexpr double kFirstEnergy = 162.41;
constexpr double kEnergyStep = 2.07;
constexpr double kFirstCharge = 0.1;
constexpr double kChargeStep = 0.04;

VTree column(Vertex* owner, const char* name, const char* units) {
  return member::tree(owner, name).set("units", units).set("readonly", "true");
}

}  // namespace

ProtonBeamletMap::ProtonBeamletMap(const VTree& tree)
    : Node(tree),
      position_x(column(this, "position_x", "mm")),
      position_y(column(this, "position_y", "mm")),
      sigma_x(column(this, "sigma_x", "mm")),
      sigma_y(column(this, "sigma_y", "mm")),
      energy(column(this, "energy", "MeV")),
      current(column(this, "current", "A")),
      charge(column(this, "charge", "gP")),
      total_charge(column(this, "total_charge", "gP")) {}

ProtonBeamletMap::~ProtonBeamletMap() = default;

// Counts position_x alone, so the other per-beamlet columns must be kept at the same length.
std::size_t ProtonBeamletMap::size() const {
  return position_x.value.read([](const std::vector<double>& list) { return list.size(); });
}

void ProtonBeamletMap::generateGrid() {
  // 2 * 7 + 1 = 15 spots a side, and 14 * 15 * 15 = 3150 beamlets in all.
  constexpr std::size_t side = 2 * kHalfWidth + 1;
  constexpr std::size_t count = kLayers * side * side;
  std::vector<double> x, y, sx, sy, e, i, q;
  for (std::vector<double>* list : {&x, &y, &sx, &sy, &e, &i, &q}) list->reserve(count);

  // Layer k has 162.41 - 2.07 k MeV and charge 0.1 - 0.04 k, taken by
  // repeated subtraction.
  double layer_energy = kFirstEnergy;
  double layer_charge = kFirstCharge;
  for (int layer = 0; layer < kLayers; ++layer) {
    // The row runs fastest, so a beamlet's index is 225 * layer + 15 * (col + 7) + (row + 7). The
    // first lies at -70, -70 mm; the centre of layer 1 has index 225 + 105 + 7 = 337 and 160.34
    // MeV.
    for (int col = -kHalfWidth; col <= kHalfWidth; ++col) {
      for (int row = -kHalfWidth; row <= kHalfWidth; ++row) {
        x.push_back(kSpacing * col);
        y.push_back(kSpacing * row);
        sx.push_back(kSigma);
        sy.push_back(kSigma);
        e.push_back(layer_energy);
        i.push_back(kCurrent);
        q.push_back(layer_charge);
      }
    }
    layer_energy -= kEnergyStep;
    layer_charge -= kChargeStep;
  }

  // The columns are built in full before being written, but they are replaced one by one, so a
  // reader in between can meet old and new columns together.
  position_x.value.setAlways(x);
  position_y.value.setAlways(y);
  sigma_x.value.setAlways(sx);
  sigma_y.value.setAlways(sy);
  energy.value.setAlways(e);
  current.value.setAlways(i);
  charge.value.setAlways(q);
  // The sum is read back from the charge field, so it must follow the write to it.
  total_charge.value.set(charge.sum());
}
