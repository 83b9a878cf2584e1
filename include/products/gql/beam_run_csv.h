#pragma once
// The beam-run CSV file as the results and database workspaces export it:
// one label/value line per header of microList that the file carries
// ("Integration Time (us)" and "Conversions Per Sample (us)" are not
// written), the sum row, then one line per sample taken from the results
// workspace's sample table. Every cell is the JSON text of its value
// (x2x::to_json), numbers first printed with "%f", counts with "%d".
//
// The file is named after the beam: its name with the first blank made "_"
// and the first "#" removed, then made a plain file name, so that a name
// such as "../../config/x" stays a file of the export folder.

#include <optional>
#include <string>

class GQLDataSet;
class ResultDetailed;
class StringIO;

namespace beam_run_csv {

// The file text of the beam, with the sample rows of the table; nothing
// when the beam counts more samples than the table holds times.
std::optional<std::string> export_text(const GQLDataSet& beam, const ResultDetailed& samples,
                                       const std::string& description);

// The device path of the beam's file in the folder.
std::string export_path(const std::string& folder, const std::string& beam_name);

// Writes the beam's file into the folder (made when missing) whole, by
// rename, so a download never reads half of it, and then points the button
// at it. A beam without a name logs "Invalid dataset."; a beam whose samples
// the table lacks, a path that leaves the folder and a failed write log an
// "Error: " line. In each of those cases no file is written and the button
// keeps its value. True when the file was written.
bool write_export(const std::string& folder, const GQLDataSet& beam, const ResultDetailed& samples,
                  const std::string& description, StringIO& export_button);

}  // namespace beam_run_csv
