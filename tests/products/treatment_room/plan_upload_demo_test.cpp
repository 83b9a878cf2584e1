// Plan files whose shape the uploader chooses, PUT to the plan upload of the
// shipped treatment room demo (config/treatment_room.xml) on 127.0.0.1 and
// loaded: sequences nested far deeper and items far more numerous than a
// plan holds are refused before the library reads them, an empty upload is
// answered, and the program serves on and loads a real plan afterwards.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "products/DemoRoot.h"
#include "products/LiveValues.h"
#include "std/filesystem.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/PlanFiles.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

// Explicit VR little endian, element by element.
struct Encoded {
  std::string bytes;
  void u16(std::uint16_t v) { bytes += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v & 0xFFFF));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void tag(std::uint16_t group, std::uint16_t element) {
    u16(group);
    u16(element);
  }
  void text(std::uint16_t group, std::uint16_t element, const char* vr, std::string value) {
    if (value.size() % 2) value += vr[0] == 'U' ? '\0' : ' ';
    tag(group, element);
    bytes += vr;
    u16(static_cast<std::uint16_t>(value.size()));
    bytes += value;
  }
  // A sequence or an item of undefined length; its delimiter.
  void sequence(std::uint16_t group, std::uint16_t element) {
    tag(group, element);
    bytes += "SQ";
    u16(0);
    u32(0xFFFFFFFF);
  }
  void item(std::uint32_t length = 0xFFFFFFFF) {
    tag(0xFFFE, 0xE000);
    u32(length);
  }
  void itemEnd() {
    tag(0xFFFE, 0xE00D);
    u32(0);
  }
  void sequenceEnd() {
    tag(0xFFFE, 0xE0DD);
    u32(0);
  }
};

// The preamble, the meta header and the start of an RT Ion Plan.
Encoded ion_plan_head() {
  Encoded e;
  e.bytes.assign(128, '\0');
  e.bytes += "DICM";
  e.text(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
  e.text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.481.8");
  e.text(0x300A, 0x0002, "SH", "ATTACK");
  return e;
}

std::string nested(std::size_t depth) {
  Encoded e = ion_plan_head();
  for (std::size_t i = 0; i < depth; ++i) {
    e.sequence(0x300A, 0x03A2);  // Ion Beam Sequence, in itself again and again
    e.item();
  }
  for (std::size_t i = 0; i < depth; ++i) {
    e.itemEnd();
    e.sequenceEnd();
  }
  return e.bytes;
}

// One ion beam of `count` empty control points, eight bytes each.
std::string empty_control_points(std::size_t count) {
  Encoded e = ion_plan_head();
  e.sequence(0x300A, 0x03A2);
  e.item();
  e.sequence(0x300A, 0x03A8);  // Ion Control Point Sequence
  for (std::size_t i = 0; i < count; ++i) e.item(0);
  e.sequenceEnd();
  e.itemEnd();
  e.sequenceEnd();
  return e.bytes;
}

// The program's resident memory now, or at its peak ("VmHWM:"), in kB.
long memory_kb(int pid, const std::string& field = "VmRSS:") {
  const std::string status = filesystem::read_file("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find(field);
  return at == std::string::npos ? -1 : std::stol(status.substr(at + field.size()));
}

TEST(PlanUploadDemo, PlansBeyondTheBoundsAreRefusedBeforeTheyAreReadAndAnEmptyUploadIsAnswered) {
  test::DeviceRoot device;
  const test::DemoRoot demo(device, "treatment_room", {});
  test::ChildProcess qva = demo.start();
  ASSERT_TRUE(qva.waitForOutput("System Initialized", 60000)) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(demo.port), 60000)) << qva.out();
  test::LiveValues live(demo.port);
  ASSERT_TRUE(live.open());
  const std::string target = "/root/dicom/RP.dcm";
  const std::string press = "/treatment_room/plan/plan_upload/value";

  // An empty body is whole with its header: the reply comes before any
  // time-out of the server's.
  {
    test::HttpConnection empty(demo.port, 5s);
    EXPECT_EQ(empty.request(test::http::verb::put, target, "").status, 200);
  }

  const struct {
    const char* what;
    std::string file;
    const char* reason;
  } cases[] = {
      {"sequences nested 50,000 deep", nested(50000), "nests sequences more than 16 deep"},
      {"100,000 empty control points", empty_control_points(100000), "holds more than 20000 items"},
  };
  int refusals = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long before = memory_kb(qva.pid());
    ASSERT_EQ(test::HttpConnection(demo.port).request(test::http::verb::put, target, c.file).status, 200);
    ASSERT_TRUE(live.set(press, "true"));
    ASSERT_TRUE(qva.waitForOutput("Error: Cannot load DICOM file \"", 20000, ++refusals)) << qva.out();
    EXPECT_NE(qva.out().find(c.reason), std::string::npos) << qva.out();
    EXPECT_EQ(test::HttpConnection(demo.port).request(test::http::verb::get, "/io/treatment_room.html").status, 200);
    std::printf("%s: resident %ld kB before, %ld kB after, peak %ld kB\n", c.what, before, memory_kb(qva.pid()),
                memory_kb(qva.pid(), "VmHWM:"));
  }

  // A real plan loads after them.
  const std::string plan = device.dir() + "/ion_plan.dcm";
  std::string error;
  ASSERT_TRUE(test::plan_files::write({.kind = test::plan_files::Kind::rt_ion_plan}, plan, &error)) << error;
  ASSERT_EQ(test::HttpConnection(demo.port).request(test::http::verb::put, target, filesystem::read_file(plan)).status,
            200);
  ASSERT_TRUE(live.set(press, "true"));
  EXPECT_TRUE(test::wait_until(
      [&] { return demo.get("/io/treatment_room/plan/reference_beam_name/value.json") == "\"LAT\""; }, 20s))
      << demo.get("/io/treatment_room/plan/reference_beam_name/value.json");
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out().substr(0, 4000);
}

}  // namespace
