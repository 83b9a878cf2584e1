// The oxygen sensor on the machine's serial port: its lines, read through the
// platform layer and the serial line reader, and its fault switches.

#include "sim/LuminoxSensor.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "sim/Machine.h"
#include "sim/SerialPort.h"
#include "std/filesystem.h"
#include "std/platform/neutrino.h"
#include "std/serial.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"

namespace {

constexpr const char* kSensorPort = "/dev/ser5";

struct OxygenSensorOnPort : testing::Test {
  test::DeviceRoot root;
  test::SimulatedBoard board;
  sim::LuminoxSensor& sensor = board->attachOxygenSensor(kSensorPort);

  // The next line on the port, "" when none came within the limit.
  std::string next(int limit_ms = 200) {
    std::string line;
    serial::read_line(kSensorPort, line, 127, limit_ms);
    return line;
  }
};

TEST_F(OxygenSensorOnPort, SendsALineASecondFromItsSources) {
  EXPECT_TRUE(filesystem::exists(root.path(kSensorPort)));
  board->advance(999);
  EXPECT_EQ(next(50), "");
  board->advance(1);
  EXPECT_EQ(next(), "O 0200.0 T +20.0 P 1000 % 020.00 E 0000");

  auto& world = board->analog();
  world.setSource("luminox/ppo2", std::make_shared<sim::ConstantSource>(7.25));
  world.setSource("luminox/temperature", std::make_shared<sim::ConstantSource>(-4.5));
  world.setSource("luminox/pressure", std::make_shared<sim::ConstantSource>(987.6));
  world.setSource("luminox/percent", std::make_shared<sim::ConstantSource>(0.45));
  board->advance(1000);
  EXPECT_EQ(next(), "O 0007.2 T -04.5 P 0988 % 000.45 E 0000");
  EXPECT_EQ(sensor.linesSent(), 2u);
}

TEST_F(OxygenSensorOnPort, LinesWaitOnTheLineWhileTheProgramHasItClosed) {
  // The program opens and closes the port around each line; what the sensor
  // sends in between is kept, in order, and the line feed splits the lines.
  const int fd = nto::open(kSensorPort, O_RDONLY);
  ASSERT_GE(fd, 0);
  nto::close(fd);
  board->advance(3000);
  EXPECT_EQ(next(), "O 0200.0 T +20.0 P 1000 % 020.00 E 0000");
  EXPECT_EQ(next(), "O 0200.0 T +20.0 P 1000 % 020.00 E 0000");
  EXPECT_EQ(next(), "O 0200.0 T +20.0 P 1000 % 020.00 E 0000");
  EXPECT_EQ(next(50), "");
}

TEST_F(OxygenSensorOnPort, FaultSwitches) {
  sensor.setFault(sim::LuminoxSensor::Fault::silence);
  board->advance(3000);
  EXPECT_EQ(next(50), "");

  sensor.setFault(sim::LuminoxSensor::Fault::garbage);
  board->advance(1000);
  EXPECT_EQ(next(), "O 02#0.0 T ++20 P ten % --.-- E 0000");

  sensor.setFault(sim::LuminoxSensor::Fault::out_of_range);
  board->advance(1000);
  EXPECT_EQ(next(), "O 0200.0 T +20.0 P 1000 % 150.00 E 0000");

  // A cut line never ends: the reader gives up on it and drops it.
  sensor.setFault(sim::LuminoxSensor::Fault::cut_line);
  board->advance(1000);
  std::string line;
  EXPECT_EQ(serial::read_line(kSensorPort, line, 127, 100), serial::Read::timeout);
  EXPECT_EQ(line, "");

  sensor.setFault(sim::LuminoxSensor::Fault::missing);
  EXPECT_EQ(board->serialPort(kSensorPort), nullptr);
  EXPECT_FALSE(filesystem::exists(root.path(kSensorPort)));
  EXPECT_EQ(serial::read_line(kSensorPort, line, 127, 100), serial::Read::failed);

  sensor.setFault(sim::LuminoxSensor::Fault::none);
  EXPECT_TRUE(filesystem::exists(root.path(kSensorPort)));
  board->advance(1000);
  EXPECT_EQ(next(), "O 0200.0 T +20.0 P 1000 % 020.00 E 0000");
}

TEST_F(OxygenSensorOnPort, AWakeupEndsTheWaitForALine) {
  serial::Wakeup wakeup;
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wakeup.raise();
  });
  const auto start = std::chrono::steady_clock::now();
  std::string line;
  // A limit far beyond the test's own: only the wakeup can end the wait.
  EXPECT_EQ(serial::read_line(kSensorPort, line, 127, 600'000, &wakeup), serial::Read::stopped);
  raiser.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(SerialLineReader, ALongLineIsCutAtTheLimitAndAMissingDeviceFails) {
  test::DeviceRoot root;
  root.write("/root/line.txt", std::string(130, 'x') + "\n");
  std::string line;
  EXPECT_EQ(serial::read_line("/root/line.txt", line, 127, 100), serial::Read::line);
  EXPECT_EQ(line, std::string(127, 'x'));
  EXPECT_EQ(serial::read_line("/root/missing", line, 127, 100), serial::Read::failed);
}

}  // namespace
