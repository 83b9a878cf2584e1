#include "products/gql/BeamPlotDetailed.h"

#include <utility>

#include "core/member.h"
#include "products/gql/gql_schema.h"

namespace {

VTree beam_list_defaults(const VTree& tree) {
  return VTree()
      .set("hidden", "true")
      .set("columns/value",
           "selected,date_time,beam_name,nominal_energy,measured_energy,d80,energy_spread,peak_percentage,"
           "total_charge,result")
      .merge(tree);
}

constexpr const char* kBeamDatabasePath = "/root/config/gql_database.db";

VTree text_column(Vertex* owner, const char* name, const char* label) {
  return member::tree(owner, name, label).set("readonly", "true");
}

VTree number_column(Vertex* owner, const char* name, const char* label, const char* units) {
  return member::tree(owner, name, label).set("units", units).set("format", ".2f").set("readonly", "true");
}

}  // namespace

BeamPlotDetailed::BeamPlotDetailed(const VTree& tree)
    : VectorIOTable(beam_list_defaults(tree)),
      database(kBeamDatabasePath),
      selected_row_index(member::tree(this, "selected_row_index").set("value", "-1")),
      selected_detector_mode(member::tree(this, "selected_detector_mode", "Selected Detector").set("store", "config")),
      selected(member::tree(this, "selected").set("readonly", "true")),
      date_time(text_column(this, "date_time", "Date Time")),
      beam_name(text_column(this, "beam_name", "Beam Name")),
      nominal_energy(number_column(this, "nominal_energy", "Nominal Energy", "MeV")),
      measured_energy(number_column(this, "measured_energy", "Mean Energy", "MeV")),
      d80(number_column(this, "d80", "D80", "cm")),
      energy_spread(number_column(this, "energy_spread", "Energy Spread", "MeV")),
      peak_percentage(number_column(this, "peak_percentage", "Peak Percentage", "%")),
      total_charge(number_column(this, "total_charge", "Total Charge", "pC")),
      result(text_column(this, "result", "Result")) {
  get(EVENT_NODE_INITIALIZED).connect([this] {
    createTables();
    loadBeams();
  });
}

BeamPlotDetailed::~BeamPlotDetailed() = default;

// The list's filling from the database is made by the beam plot workspace;
// until then there is nothing to refill.
void BeamPlotDetailed::loadBeams() {}

void BeamPlotDetailed::createTables() { gql_schema::create_beam_tables(database); }

void BeamPlotDetailed::postMessage(const std::string& time, const std::string& name, double nominal, double mean,
                                   double range, double spread, double peak, double charge,
                                   const std::string& verdict) {
  Node::post([this, time, name, values = std::vector<double>{nominal, mean, range, spread, peak, charge}, verdict] {
    append(time, name, values, verdict);
  });
}

void BeamPlotDetailed::append(const std::string& time, const std::string& name, const std::vector<double>& values,
                              const std::string& verdict) {
  selected.append(false);
  date_time.append(time);
  beam_name.append(name);
  AnalogVectorIO* numbers[] = {&nominal_energy, &measured_energy, &d80, &energy_spread, &peak_percentage,
                               &total_charge};
  for (std::size_t i = 0; i < std::size(numbers); ++i) numbers[i]->append(values[i]);
  result.append(verdict);
  const std::size_t count = date_time.value.get().size();
  rows.value.set(count);
  if (count < kLimit) return;
  selected.removeFirst();
  date_time.removeFirst();
  beam_name.removeFirst();
  for (AnalogVectorIO* column : numbers) column->removeFirst();
  result.removeFirst();
  rows.value.set(date_time.value.get().size());
}
