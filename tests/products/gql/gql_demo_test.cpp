// The shipped beam-range demo end to end: the real program on config/gql.xml
// and its config/gql.machine.json (a beam peaking at channel 60) in a device
// root of its own, read over HTTP and followed over live data on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "products/gql/GQL.h"
#include "products/gql/gql_schema.h"
#include "sql/SqliteWrapper.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

TEST(GqlDemo, TheProductStartsWithItsDatabaseAndFollowsTheBeam) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gql", {"ev370_micro_pru0"});
  // The program watches its web folder.
  device.write("/root/web/index.html", "<!DOCTYPE html>");
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();

  EXPECT_TRUE(filesystem::exists(device.path("/root/config/gql_database.db")));
  const test::HttpReply page = test::HttpConnection(demo.port).request(test::http::verb::get, "/io/gql.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header(test::http::field::content_type), "text/html");
  EXPECT_EQ(demo.get("/io/gql/operation_mode/label.json"), "\"Develop\"");

  // Channel 60 sits on the peak (100 nA); its noise moves it between updates.
  const std::string peak = "/gql/adc/channel_60/value";
  const std::string tolerance = "/gql/user_tolerances/mean_energy/value";
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  ASSERT_TRUE(live.subscribe({peak}));
  ASSERT_TRUE(test::wait_until([&] { live.poll(); return live.numbers(peak).size() >= 2; }, 20s)) << live.last();
  EXPECT_TRUE(test::wait_until(
      [&] {
        live.poll();
        const auto& seen = live.numbers(peak);
        return seen.size() >= 2 && seen[seen.size() - 1] != seen[seen.size() - 2];
      },
      20s))
      << live.last();
  EXPECT_GT(live.numbers(peak).back(), 50.0);
  EXPECT_LT(live.numbers(peak).back(), 120.0);

  // A tolerance written in develop mode is kept in the "config" store and
  // comes back after a restart.
  ASSERT_TRUE(live.set(tolerance, "4.25"));
  EXPECT_TRUE(test::wait_until([&] { return demo.number("/io/gql/user_tolerances/mean_energy") == 4.25; }, 10s));
  // Other "config" values of the product are in the file from the start:
  // wait for the written one itself.
  EXPECT_TRUE(test::wait_until(
      [&] { return device.read("/root/config/config.json").find("4.25") != std::string::npos; }, 10s))
      << device.read("/root/config/config.json");

  ASSERT_TRUE(qva.signal(SIGTERM));
  ASSERT_EQ(qva.wait(), 0) << qva.out();
  for (const std::string& message : test::log_messages(qva.out()))
    EXPECT_NE(message.rfind("Error: ", 0), 0u) << message;

  test::ChildProcess again = demo.start();
  ASSERT_TRUE(again.waitForOutput("System Initialized", 60000)) << again.out();
  ASSERT_TRUE(again.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << again.out();
  EXPECT_EQ(demo.number("/io/gql/user_tolerances/mean_energy"), 4.25);
  ASSERT_TRUE(again.signal(SIGTERM));
  EXPECT_EQ(again.wait(), 0) << again.out();
}

// A detector made, selected and filled from a calibration file through the
// real program: the file is PUT to the upload target on 127.0.0.1 (refused
// until the editor is unlocked) and the upload pressed; the selection is
// remembered across a restart.
TEST(GqlDemo, ADetectorIsFilledFromAnUploadedCalibrationFile) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gql", {"ev370_micro_pru0"});
  device.write("/root/web/index.html", "<!DOCTYPE html>");
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const std::string node = "/gql/detector_data/";
  const auto text = [&](const std::string& io) { return demo.get("/io" + node + io + "/value.json"); };
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());

  ASSERT_TRUE(live.set(node + "nickname_add/value", "\"Alpha\""));
  ASSERT_TRUE(live.set(node + "serial_number_add/value", "\"A1\""));
  ASSERT_TRUE(test::wait_until([&] { return text("serial_number_add") == "\"A1\""; }, 10s));
  ASSERT_TRUE(live.set(node + "new_button/value", "true"));
  ASSERT_TRUE(test::wait_until([&] { return text("text_message") == "\"Success!\""; }, 10s)) << text("text_message");
  ASSERT_TRUE(live.set(node + "detector_selection/value", "\"ktsw_detector_0\""));
  ASSERT_TRUE(test::wait_until([&] { return text("nickname") == "\"Alpha\""; }, 10s)) << text("nickname");
  ASSERT_EQ(text("upload_csv/target"), "\"/root/reports/Alpha.csv\"");

  std::string file = "\"Name\",\"Value\"\n";
  for (int i = 0; i < 128; ++i) file += "\"Channel " + std::to_string(i) + "\"," + std::to_string(60 + i) + ".5\n";
  file += "\"Variant Type\",1\n\"Accessory\",1\n\"Filter Thickness\",3\n\"Filter Sigma\",0.25\n";
  const auto put_file = [&] {
    return test::HttpConnection(demo.port).request(test::http::verb::put, "/root/reports/Alpha.csv", file).status;
  };
  EXPECT_NE(put_file(), 200) << "the editor is locked";
  ASSERT_TRUE(live.set(node + "edit_button/value", "true"));
  ASSERT_TRUE(test::wait_until([&] { return put_file() == 200; }, 10s));
  ASSERT_TRUE(live.set(node + "upload_csv/value", "true"));
  EXPECT_TRUE(test::wait_until([&] { return demo.number("/io" + node + "calibration_128") == 187.5; }, 10s))
      << text("calibration_128");
  EXPECT_EQ(demo.number("/io" + node + "calibration_1"), 60.5);
  EXPECT_EQ(demo.number("/io" + node + "filter_sigma"), 0.25);
  EXPECT_EQ(text("variant"), "\"variant_high\"");
  EXPECT_TRUE(test::wait_until(
      [&] { return device.read("/root/reports/Alpha.csv").find("\"Filter Sigma\",0.25\n") != std::string::npos; }, 10s));
  EXPECT_TRUE(test::wait_until(
      [&] { return device.read("/root/config/config.json").find("Alpha#A1") != std::string::npos; }, 10s))
      << device.read("/root/config/config.json");
  ASSERT_TRUE(qva.signal(SIGTERM));
  ASSERT_EQ(qva.wait(), 0) << qva.out();

  // Restarted, the remembered record is selected and loaded again, with the
  // calibration the import wrote.
  test::ChildProcess again = demo.start();
  ASSERT_TRUE(again.waitForOutput("System Initialized", 60000)) << again.out();
  ASSERT_TRUE(again.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << again.out();
  EXPECT_EQ(text("detector_selection"), "\"ktsw_detector_0\"");
  EXPECT_EQ(text("detector_string"), "\"Alpha#A1\"");
  EXPECT_EQ(text("nickname"), "\"Alpha\"");
  EXPECT_EQ(demo.number("/io" + node + "calibration_64"), 123.5);
  EXPECT_EQ(demo.get("/io/gql/beam_plot/beam_plot_detailed/selected_detector_mode/value.json"), "\"Alpha#A1\"");
  ASSERT_TRUE(again.signal(SIGTERM));
  EXPECT_EQ(again.wait(), 0) << again.out();
}

TEST(GqlDemo, AnUploadThatIsNoBeamDatabaseIsRefusedAndAReplacedOneIsKept) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gql", {"ev370_micro_pru0"});
  device.write("/root/web/index.html", "<!DOCTYPE html>");
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  const char* const database = "/root/config/gql_database.db";
  const char* const backup = "/root/config/gql_database.db.bak";
  ASSERT_EQ(demo.get("/io/gql/database/database_overview/upload_database/target/value.json"),
            std::string("\"") + database + "\"");
  const std::string shipped = device.read(database);
  ASSERT_FALSE(shipped.empty());
  const auto put = [&](const std::string& body) {
    return test::HttpConnection(demo.port).request(test::http::verb::put, database, body).status;
  };

  // A file that is no database, and a database of another schema: refused,
  // the database kept as it was, no backup made.
  SqliteWrapper other(device.path("/other.db"));
  ASSERT_TRUE(other.exec("CREATE TABLE gql_main (collect_time DATETIME)"));
  std::string other_bytes;
  ASSERT_TRUE(filesystem::read_file(device.path("/other.db"), other_bytes));
  for (const std::string& body : {std::string("18 beams? no: a text file\n"), other_bytes}) {
    EXPECT_NE(put(body), 200);
    EXPECT_TRUE(device.read(database) == shipped) << "the database changed";
    EXPECT_FALSE(filesystem::exists(device.path(backup)));
  }

  // A database of the product's schema with a beam of its own replaces it;
  // the one it replaced is kept as the backup.
  {
    SqliteWrapper good(device.path("/good.db"));
    ASSERT_TRUE(gql_schema::create_detector_tables(good));
    ASSERT_TRUE(gql_schema::create_beam_tables(good));
    ASSERT_TRUE(gql_schema::create_run_preset_tables(good));
    ASSERT_TRUE(gql_schema::create_daily_counter(good));
    ASSERT_TRUE(good.exec("INSERT INTO gql_main (collect_time, name) VALUES ('2026-12-01 10:00:00', 'kept beam')"));
  }
  std::string good_bytes;
  ASSERT_TRUE(filesystem::read_file(device.path("/good.db"), good_bytes));
  EXPECT_EQ(put(good_bytes), 200);
  EXPECT_TRUE(device.read(database) == good_bytes) << "the upload is not in place";
  EXPECT_TRUE(device.read(backup) == shipped) << "the replaced database is not the backup";

  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

// Beam-run files whose shape the uploader chooses, PUT to the upload target
// of the running program and imported: a line longer than any table's and a
// line of more fields than any table's are refused with an "Error: " line
// and nothing stored; the program serves on and then imports a whole file
// that holds a "Sample" cell of 60,000 blanks.
TEST(GqlDemo, BeamRunFilesOfOverlongCellsLinesOrRowsAreRefusedAndTheProgramRunsOn) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "gql", {"ev370_micro_pru0"});
  device.write("/root/web/index.html", "<!DOCTYPE html>");
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());

  const std::string head = "\"Date Acquired\",\"2031-05-06 07:08:09.000010\"\n\"Name\",\"B\"\n";
  std::string sample = "\"Sample 1\",\"0.1\"";
  for (unsigned i = 0; i < 128; ++i) sample += ",\"1.0\"";
  sample += "\n";
  const std::string target = "/root/reports/collected_data/beam_run_data.csv";
  const std::string refused = "Error: the beam-run file " + target + " could not be read";
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"a sample cell of 100,000 blanks", "Sample" + std::string(100000, ' ') + "\n" + head + sample,
       "line 1 is longer than 65536 bytes"},
      {"an 8 MB line of commas", head + sample + std::string(8000000, ',') + "\n", "line 4 is longer than"},
      {"a row of 2,000 fields", head + sample + std::string(2000, ',') + "\n", "line 4 has more than 1024 fields"},
  };
  SqliteWrapper db(GQL::kDatabasePath);
  int attempts = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(test::HttpConnection(demo.port).request(test::http::verb::put, target, c.text).status, 200) << c.what;
    ASSERT_TRUE(live.set("/gql/database/database_overview/upload_data_csv/value", "true")) << c.what;
    ++attempts;
    ASSERT_TRUE(qva.waitForOutput(refused, 20000, attempts)) << c.what << "\n" << qva.out().substr(0, 4000);
    EXPECT_NE(qva.out().find(c.reason), std::string::npos) << c.what;
    EXPECT_TRUE(db.query("SELECT * FROM gql_main WHERE name = 'B';").empty()) << c.what;
    EXPECT_EQ(test::HttpConnection(demo.port).request(test::http::verb::get, "/io/gql.html").status, 200) << c.what;
    const std::string status = filesystem::read_file("/proc/" + std::to_string(qva.pid()) + "/status");
    const std::size_t peak = status.find("VmHWM:");
    std::printf("%s: peak %s\n", c.what, status.substr(peak + 6, status.find('\n', peak) - peak - 6).c_str());
  }

  // A cell of blanks after "Sample" in a line within the bound is no sample
  // and no header: the line is passed over, the beam stored.
  const std::string blanks = "Sample" + std::string(60000, ' ') + ",1\n";
  ASSERT_EQ(test::HttpConnection(demo.port).request(test::http::verb::put, target, head + blanks + sample).status, 200);
  ASSERT_TRUE(live.set("/gql/database/database_overview/upload_data_csv/value", "true"));
  EXPECT_TRUE(
      test::wait_until([&] { return db.query("SELECT * FROM gql_main WHERE name = 'B';").size() == 1u; }, 20s));
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out().substr(0, 4000);
}

}  // namespace
