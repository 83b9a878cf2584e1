/*
 * Drives PRUICSS and its two PRU cores against a simulated board. Tests place values in the
 * simulated register window or shared RAM, call a method, then judge it by the published values,
 * the captured messages and the log of register writes. The Core fixture builds one PRU with its
 * window given by hand, while Subsystem builds the whole PRUICSS and works on the shared RAM
 * through raw offsets. Both build their object in make(), which a test calls after arranging any
 * condition that init() has to meet. Waits are counted instead of slept, so retry loops finish at
 * once and their length can be checked.
 */
#include "pru/PRUICSS.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/Application.h"
#include "core/FilesWatcher.h"
#include "sim/PruContract.h"
#include "sim/PruSubsystem.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

// The cores' registers and the shared RAM are addressed relative to this window: control at
// +0x22000, instructions at +0x34000, shared RAM at +0x10000.
constexpr std::uint64_t kWindow = 0x4A300000;
constexpr std::uint64_t kShared = kWindow + 0x10000;

// Counts the waits instead of sleeping through them.
class QuickPRUICSS : public PRUICSS {
 public:
  using PRUICSS::PRUICSS;
  int pauses = 0;

 protected:
  // Neither sleeps nor advances the simulated clock, so a retry loop sees the same hardware state
  // at its next attempt unless its own write changed it.
  void pause(std::uint32_t) override { ++pauses; }
};

class QuickPRU : public PRU {
 public:
  using PRU::PRU;
  int pauses = 0;

 protected:
  void pause(std::uint32_t) override { ++pauses; }
};

// A test root whose files watcher is a real one: its service runs once a
// test starts it, after the cores have placed their watches.
class WatchingRoot : public test::TestRoot {
 public:
  // Hands the embedded watcher to code that asks the root for one. The watcher is a member, so it
  // lives as long as the root.
  FilesWatcher* filesWatcher() override { return &files_watcher; }
  FilesWatcher files_watcher{test::named(this, "files_watcher")};
};

// Shared ground of both fixtures. Members are built in this order and destroyed in reverse, and
// those of a derived fixture go first, so a core or subsystem is gone before the root, the board
// and the device directory. The memory reference needs the board declared above it.
struct PruTest : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard board;
  WatchingRoot root;
  sim::PhysicalMemory& memory = board->memory();

  // The cast is unchecked: it relies on the board having a block named "pruss" whose model is a
  // PruSubsystem.
  sim::PruSubsystem& model() { return *static_cast<sim::PruSubsystem*>(memory.block("pruss")->model()); }
  // Counts logged writes to exactly this physical address; each match adds 1. Used where the
  // number of attempts matters and the values do not.
  std::size_t writesAt(std::uint64_t physical) {
    std::size_t n = 0;
    for (const auto& w : memory.writeLog()) n += w.physical == physical;
    return n;
  }
  // Returns the values in the order they were written, so a test can check a sequence as well as
  // its length.
  std::vector<std::uint32_t> valuesAt(std::uint64_t physical) {
    std::vector<std::uint32_t> out;
    for (const auto& w : memory.writeLog())
      if (w.physical == physical) out.push_back(w.value);
    return out;
  }
  // Gives direct access to 0x3000 bytes of shared RAM, the way firmware would see them.
  std::uint8_t* shared() { return memory.host(kShared, 0x3000); }
  void installHello() {
    test::install_stub_firmware(device, {"hello"});
  }
};

// A core on its own, its window mapped.
struct Core : PruTest {
  std::unique_ptr<QuickPRU> core;
  // Without an install name the setting is left out of the tree altogether. The write log is
  // emptied after init(), so tests count just the writes their own calls cause.
  void make(const char* install = nullptr) {
    VTree tree(&root);
    tree.set("name", "pru0")
        .set("register_offset/value", kWindow)
        .set("register_size/value", 0x40000)
        .set("control_offset/value", 0x22000)
        .set("instruction_offset/value", 0x34000)
        .set("data_offset/value", 0);
    if (install) tree.set("install/value", install);
    core = std::make_unique<QuickPRU>(tree);
    core->init();
    memory.clearWriteLog();
  }
};

// Bit 1 outranks bit 15: 0x8002 is running, but 0x8000, with bit 1 clear, is disabled. With bit 1
// set, bit 2 gives sleeping, bit 8 single_step, and neither of them nor bit 15 gives stopped.
TEST_F(Core, StateFollowsTheControlRegister) {
  make();
  struct Case {
    std::uint32_t control;
    const char* state;
    const char* colour;
  } cases[] = {{0x8002, "running", "green"},
               {0x0006, "sleeping", "red"},
               {0x0102, "single_step", "orange"},
               {0x8000, "disabled", "red"},
               {0x0002, "stopped", "red"}};
  for (const auto& c : cases) {
    memory.write32(kWindow + 0x22000, c.control);
    core->onEvaluate();
    EXPECT_EQ(core->state.value.get(), c.state) << std::hex << c.control;
    EXPECT_EQ(core->state.color.get(), c.colour) << std::hex << c.control;
  }
  // The program counter is the low 16 bits of its register, so 0x12345678 reads as 0x5678. The
  // stall counter is taken over unchanged.
  memory.write32(kWindow + 0x22004, 0x12345678);
  memory.write32(kWindow + 0x22010, 77);
  core->onEvaluate();
  EXPECT_EQ(core->program_counter.value.get(), 0x5678u);
  EXPECT_EQ(core->stall_counter.value.get(), 77u);
}

// One first attempt and 20 retries make 21 control writes, with a pause between attempts and none
// after the last, hence 20 pauses. The whole failure yields a single message.
TEST_F(Core, AStartThatNeverRunsTriesTwentyOneTimes) {
  model().setNeverRuns(0, true);
  make("idle");
  test::CapturedOutput out;
  core->start();
  EXPECT_EQ(writesAt(kWindow + 0x22000), 21u);
  EXPECT_EQ(core->pauses, 20);
  auto messages = out.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Error: PRU 0 " + core->getPath() + " start running failed");
}

TEST_F(Core, StartAndStopDriveTheCore) {
  // This test writes no image for "idle" and never calls loadProgram(): start() needs a configured
  // name, not a load before it.
  make("idle");
  core->start();
  EXPECT_TRUE(core->isRunning());
  EXPECT_EQ(valuesAt(kWindow + 0x22000), std::vector<std::uint32_t>{0x0A});
  EXPECT_EQ(core->pauses, 0);
  board->advance(1);
  EXPECT_GT(core->cycleCount(), 0u);  // 1 ms at 200 MHz
  // Drops the start's write, so the list checked below holds the two stops alone.
  memory.clearWriteLog();
  core->stop();
  EXPECT_FALSE(core->isRunning());
  core->stop();  // already halted: one write, no wait
  EXPECT_EQ(valuesAt(kWindow + 0x22000), (std::vector<std::uint32_t>{0x0C, 0x0C}));
  EXPECT_EQ(core->pauses, 0);
}

TEST_F(Core, NoFirmwareNameNoLoadNoStart) {
  for (const char* install : {static_cast<const char*>(nullptr), ""}) {
    make(install);
    // A pattern that a load or a clearing of the instruction memory would overwrite. Filling
    // through the host pointer is not logged, so the write log can still be expected empty below.
    std::memset(memory.host(kWindow + 0x34000, 16), 0xEE, 16);
    test::CapturedOutput out;
    core->loadProgram();
    core->start();
    EXPECT_TRUE(out.messages().empty());
    EXPECT_EQ(memory.host(kWindow + 0x34000)[0], 0xEE);
    EXPECT_TRUE(memory.writeLog().empty());
    // stop() does not depend on a name: it writes the halt value even to a core that was never
    // started.
    core->stop();
    EXPECT_EQ(valuesAt(kWindow + 0x22000), std::vector<std::uint32_t>{0x0C});
    // Destroys this core before the next make(). Plain assignment would build the new core first,
    // leaving two on the same root and window for a moment.
    core.reset();
  }
}

TEST_F(Core, AnInstallThatIsNoPlainFileNameLoadsNothing) {
  // The file that "../../tmp/x" could lead to once "_app.bin" is appended. It exists so that a
  // load which skipped the name check would have something to find.
  device.write("/tmp/x_app.bin", "evil");
  for (const char* install : {"../../tmp/x", "a/b", "..", ".", "a b", "x\n"}) {
    make(install);
    test::CapturedOutput out;
    core->loadProgram();
    core->start();
    auto messages = out.messages();
    // One message from loadProgram() and one from start(): each checks the name for itself, and
    // neither touches the control register or the instruction memory.
    EXPECT_EQ(messages.size(), 2u) << install;
    for (const auto& m : messages) EXPECT_EQ(m.rfind("Error: " + core->getPath(), 0), 0u) << m;
    EXPECT_EQ(writesAt(kWindow + 0x22000), 0u) << install;
    EXPECT_EQ(writesAt(kWindow + 0x34000), 0u) << install;
    core.reset();
  }
  EXPECT_TRUE(PRU::isPlainFileName("hello"));
  EXPECT_TRUE(PRU::isPlainFileName("adc-board_2.v1"));
  // Length counts too: 65 letters are refused although the letter itself is allowed.
  EXPECT_FALSE(PRU::isPlainFileName(std::string(65, 'a')));
}

TEST_F(Core, LoadsBothImagesClearingTheirRegions) {
  installHello();
  make("hello");
  std::memset(memory.host(kWindow + 0x34000, 8192), 0xEE, 8192);
  core->loadProgram();
  std::string image = sim::PruSubsystem::stubImage("hello");
  EXPECT_EQ(std::memcmp(memory.host(kWindow + 0x34000), image.data(), image.size()), 0);
  // The last of the 8192 bytes reads 0 instead of 0xEE, so a load reaches the end of the region.
  // Otherwise the tail of a longer, earlier program would stay behind a shorter one.
  EXPECT_EQ(memory.host(kWindow + 0x34000)[8191], 0);
  core->start();
  EXPECT_EQ(model().firmwareName(0), "hello");
  EXPECT_TRUE(model().firmwareRunning(0));
  core->stop();
  EXPECT_FALSE(model().firmwareRunning(0));
}

// --- the subsystem ---------------------------------------------------------------

struct Subsystem : PruTest {
  std::unique_ptr<QuickPRUICSS> pruss;
  int cleared = 0;
  // The images are installed before the subsystem exists, so they are in place when init() runs.
  // The counter is connected before init() as well, because init() itself clears the shared RAM
  // once and that event would otherwise be missed.
  void make(bool hello = true) {
    VTree tree(&root);
    tree.set("name", "pruss").set("register_offset/value", kWindow);
    if (hello) {
      installHello();
      tree.set("pru0/install/value", "hello").set("pru1/install/value", "hello");
    }
    pruss = std::make_unique<QuickPRUICSS>(tree);
    pruss->get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { ++cleared; });
    pruss->init();
  }
  // Copies the bytes instead of casting the pointer, which keeps alignment and aliasing rules out
  // of it. put() does the same the other way.
  template <typename T>
  T at(std::uint32_t offset) {
    T value;
    std::memcpy(&value, shared() + offset, sizeof(T));
    return value;
  }
  template <typename T>
  void put(std::uint32_t offset, T value) {
    std::memcpy(shared() + offset, &value, sizeof(T));
  }
  // Builds one 44-byte log entry; entries start at offset 24. The number is at 0, the line at 8,
  // the file at 12 and the text at 28, the last two 16 bytes each. Shorter strings are padded with
  // zeros, while one of 16 characters fills its field with no terminator. Four entries end at 24 +
  // 4 * 44 = 200, where the heartbeat word begins.
  void entry(unsigned i, std::uint16_t number, std::uint32_t line, const char* file, const std::string& text) {
    std::uint8_t* e = shared() + 24 + 44 * i;
    std::memset(e, 0, 44);
    std::memcpy(e, &number, 2);
    std::memcpy(e + 8, &line, 4);
    std::memcpy(e + 12, file, std::min<std::size_t>(16, std::strlen(file)));
    std::memcpy(e + 28, text.data(), std::min<std::size_t>(16, text.size()));
  }
};

TEST_F(Subsystem, StartPassesRunHelloOnBothCores) {
  test::CapturedOutput out;
  make();
  ASSERT_TRUE(pruss->isSharedRAMMapped());
  EXPECT_EQ(pruss->shared_ram.load(), memory.host(kShared));
  // The inbox's control block lies in shared RAM at 204, directly after the heartbeat word, and
  // init() has already filled in the buffer's address.
  EXPECT_EQ(pruss->packet_inbox.control(), reinterpret_cast<PRUPacketBufferControl*>(memory.host(kShared + 204)));
  EXPECT_EQ(pruss->packet_inbox.control()->address, 0x40300000u);
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(pruss->pru0.register_offset.value.get(), kWindow);
  EXPECT_EQ(pruss->pru1.register_size.value.get(), 0x40000u);
  pruss->poll();
  EXPECT_EQ(pruss->pru0.state.value.get(), "running");
  EXPECT_EQ(pruss->pru1.state.value.get(), "running");
  EXPECT_EQ(pruss->packet_inbox.control()->ready, 1);
  EXPECT_FALSE(pruss->sub_memory_wait.value.get());
  EXPECT_EQ(root.routines.size(), 2u);  // the inbox's status and the 100 ms poll

  // Just past one second of simulated time, enough for each core's firmware to log its first line.
  // Nothing is printed until the next poll() drains the log.
  board->advance(1001);
  pruss->poll();
  EXPECT_GT(pruss->pru1.cycle_time.value.get(), 10.0);  // 2100 counts
  // The cores log independently, so either order is accepted.
  auto messages = out.messages();
  EXPECT_TRUE(test::in_order(messages, {"[PRU 0] hello 1", "[PRU 1] hello 1"}) ||
              test::in_order(messages, {"[PRU 1] hello 1", "[PRU 0] hello 1"}));
  EXPECT_NE(out.text().find("hello.c:42"), std::string::npos);

  // The stopping pass halts both cores and puts the port in standby.
  pruss->stop0();
  EXPECT_FALSE(pruss->pru0.isRunning());
  EXPECT_FALSE(pruss->pru1.isRunning());
  EXPECT_TRUE(pruss->sub_memory_wait.value.get());
  EXPECT_EQ(board->runningFirmware(), 0u);
}

// The read index names the last entry already printed, and the drain steps forward before it
// prints. Read 3 and write 1 therefore print entries 0 and 1, wrapping after the fourth entry, and
// leave read at 1. Equal indexes mean an empty log.
TEST_F(Subsystem, LogDrain) {
  make(false);
  struct Case {
    std::uint16_t read, write;
    std::vector<std::string> expected;
    std::uint16_t read_after;
  } cases[] = {
      {3, 1, {"[PRU 5] zero", "[PRU 6] one"}, 1},
      {2, 2, {}, 2},
      {0, 1, {"[PRU 6] one"}, 1},
  };
  for (const auto& c : cases) {
    entry(0, 5, 10, "main.c", "zero");
    entry(1, 6, 11, "main.c", "one");
    put<std::uint16_t>(16, c.read);
    put<std::uint16_t>(20, c.write);
    test::CapturedOutput out;
    pruss->poll();
    EXPECT_EQ(out.messages(), c.expected);
    EXPECT_EQ(at<std::uint16_t>(16), c.read_after);
  }
  // A text of all 16 characters, and the firmware's file and line in the location column.
  entry(2, 7, 1234, "sixteen_chars.cc", "exactly_sixteen!");
  put<std::uint16_t>(16, 1);
  put<std::uint16_t>(20, 2);
  test::CapturedOutput out;
  pruss->poll();
  EXPECT_EQ(out.messages(), std::vector<std::string>{"[PRU 7] exactly_sixteen!"});
  EXPECT_NE(out.text().find("sixteen_chars.cc:1234"), std::string::npos);

  // An index out of range ends the drain at once.
  put<std::uint16_t>(16, 0);
  put<std::uint16_t>(20, 7);
  test::CapturedOutput bad;
  pruss->poll();
  auto messages = bad.messages();
  ASSERT_EQ(messages.size(), 1u);
  // There are four entries, so a write index of 7 can never be reached by stepping. Without a
  // range check the drain would not end; here it gives one error and no entries.
  EXPECT_EQ(messages[0].rfind("Error: /pruss ", 0), 0u);
}

// Cycle words count at 200 per published unit, so 1000 gives 5.0 and 600 gives 3.0. The words at 0
// and 4 belong to pru0, those at 8 and 12 to pru1, the maximum second in each pair.
TEST_F(Subsystem, CycleWordsHeartbeatAndClear) {
  make(false);
  put<std::uint32_t>(0, 1000);
  put<std::uint32_t>(4, 2000);
  put<std::uint32_t>(8, 400);
  put<std::uint32_t>(12, 600);
  std::uint32_t beat = at<std::uint32_t>(200);
  pruss->poll();
  EXPECT_DOUBLE_EQ(pruss->pru0.cycle_time.value.get(), 5.0);
  EXPECT_DOUBLE_EQ(pruss->pru0.max_cycle_time.value.get(), 10.0);
  EXPECT_DOUBLE_EQ(pruss->pru1.max_cycle_time.value.get(), 3.0);
  // poll() sets the maximum words back to 0 after reading them, so the next maximum covers just
  // the time since this poll.
  EXPECT_EQ(at<std::uint32_t>(4), 0u);
  EXPECT_EQ(at<std::uint32_t>(12), 0u);
  pruss->poll();
  // The heartbeat at 200 goes up by one per poll, and two polls have run since it was read.
  EXPECT_EQ(at<std::uint32_t>(200), beat + 2);

  // Marks what a clear has to leave alone: the log entries and the bytes from 228 on, which is
  // where the 24-byte control block at 204 ends. The cycle words, the heartbeat and the inbox's
  // head are zeroed.
  entry(1, 1, 1, "a.c", "kept");
  std::memset(shared() + 228, 0x5A, 64);
  pruss->packet_inbox.control()->head = 5;
  int before = cleared;
  pruss->clearSharedRAM();
  EXPECT_EQ(at<std::uint32_t>(200), 0u);
  EXPECT_EQ(at<std::uint32_t>(0), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(shared() + 24 + 44 + 28), "kept");
  EXPECT_EQ(shared()[228], 0x5A);
  EXPECT_EQ(shared()[228 + 63], 0x5A);
  EXPECT_EQ(pruss->packet_inbox.control()->head, 0);
  EXPECT_EQ(cleared, before + 1);
}

TEST_F(Subsystem, StandbyAndTheOcpPort) {
  make(false);
  memory.clearWriteLog();
  // Setting the flag and taking it back gives two writes in this order, 16 and then 5, and ends
  // with the port out of standby.
  pruss->standby_initialize.value.set(true);
  pruss->standby_initialize.value.set(false);
  EXPECT_EQ(valuesAt(kWindow + 0x26004), (std::vector<std::uint32_t>{16, 5}));
  EXPECT_FALSE(pruss->sub_memory_wait.value.get());

  model().setMwaitFault(sim::PruSubsystem::MwaitFault::stuck_high);
  memory.clearWriteLog();
  // init() may have paused already, so the count starts afresh for this start().
  pruss->pauses = 0;
  test::CapturedOutput out;
  pruss->start();
  // Same pattern as a core's start: 21 attempts, 20 pauses between them, one message at the end.
  EXPECT_EQ(writesAt(kWindow + 0x26004), 21u);
  EXPECT_EQ(pruss->pauses, 20);
  EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: PRUSS failed to enable OCP."});
}

TEST_F(Subsystem, AProgramRequestDuringProgrammingDoesNothing) {
  make();
  // Starts at -1 so that the 0 expected later also proves the handler ran during programming.
  int nested_writes = -1;
  pruss->get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this, &nested_writes] {
    // Clears outside program() are ignored. Inside it, the flag is what makes the nested call
    // return at once; without that, each call would clear, fire this event and call again.
    if (!pruss->programming.value.get()) return;
    std::size_t before = writesAt(kWindow + 0x22000);
    pruss->program();  // while the first runs
    nested_writes = static_cast<int>(writesAt(kWindow + 0x22000) - before);
  });
  test::CapturedOutput out;
  pruss->program();
  EXPECT_EQ(nested_writes, 0);
  EXPECT_FALSE(pruss->programming.value.get());
  EXPECT_EQ(out.messages().back(), "Programming PRU Completed");
  EXPECT_TRUE(pruss->pru0.isRunning());
  EXPECT_TRUE(pruss->pru1.isRunning());
}

TEST_F(Subsystem, ANewApplicationImageReprogramsBothCoresUnlessAnUpdateIsInstalling) {
  using namespace std::chrono_literals;
  make();
  // The handler runs on the watcher's thread, hence the atomics. It is connected after make(), so
  // the clear done by init() is not counted, and it stores the time before raising the count, so
  // whoever sees the count sees a valid time.
  std::atomic<int> clears{0};
  std::atomic<std::chrono::steady_clock::rep> cleared_at{0};
  pruss->get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([&] {
    cleared_at = std::chrono::steady_clock::now().time_since_epoch().count();
    ++clears;
  });
  // Callbacks run one at a time in event order: once the marker's has run,
  // the image's has run before it.
  std::atomic<int> markers{0};
  root.files_watcher.watchFile(device.path("/root/bin/marker"), IN_CLOSE_WRITE, [&](std::uint32_t) { ++markers; });
  root.files_watcher.startService();
  ASSERT_TRUE(root.files_watcher.isRunning());

  // An update that holds the installing flag until the test lets it read
  // its archive, a FIFO without a writer; it then fails its signature check.
  const std::string fifo = device.path("/tmp/update.fifo");
  // Opening a FIFO for reading blocks until a writer appears, which keeps the installer thread
  // inside installUpdate() for as long as the test wants.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread installer([] { Application::installUpdate("/tmp/update.fifo"); });
  ASSERT_TRUE(test::wait_until([] { return Application::isInstalling(); }, 10000ms));
  {
    test::CapturedOutput out;
    installHello();
    device.write("/root/bin/marker", "1");
    // The marker is written after the images, so seeing its callback means the images' events were
    // already handled, and ignored, while the install was running.
    ASSERT_TRUE(test::wait_until([&] { return markers.load() == 1; }, 10000ms));
    EXPECT_FALSE(out.contains("Programming PRU Completed"));
    EXPECT_EQ(clears.load(), 0);
  }
  // The install opens the FIFO more than once (its sync opens it for reading
  // and writing, which does not block): a writer that came and went during
  // that first open leaves the reading one waiting, so the writer comes
  // again until the install is over.
  EXPECT_TRUE(test::wait_until(
      [&] {
        // With O_NONBLOCK this open fails at once if nobody is reading, so the loop cannot hang.
        // Closing straight away gives the reader an end of file, an empty archive.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        return !Application::isInstalling();
      },
      10000ms));
  installer.join();
  ASSERT_FALSE(Application::isInstalling());

  test::CapturedOutput out;
  // Taken before the images are written, so the settle time measured below can come out too long
  // but never too short.
  const auto rewritten = std::chrono::steady_clock::now();
  installHello();
  device.write("/root/bin/marker", "2");
  ASSERT_TRUE(test::wait_until([&] { return markers.load() == 2; }, 10000ms));
  EXPECT_TRUE(out.contains("Programming PRU Completed")) << out.text();
  // The rewrite made during the install was dropped, not postponed: the one clear counted belongs
  // to the second rewrite.
  ASSERT_EQ(clears.load(), 1) << "event 48 fired again";
  const std::chrono::steady_clock::time_point cleared{std::chrono::steady_clock::duration(cleared_at.load())};
  EXPECT_GE(cleared - rewritten, 250ms) << "the image is let settle first";
  EXPECT_TRUE(pruss->pru0.isRunning());
  EXPECT_TRUE(pruss->pru1.isRunning());
  EXPECT_TRUE(model().firmwareRunning(0));
  EXPECT_TRUE(model().firmwareRunning(1));
  EXPECT_EQ(model().firmwareName(1), "hello");
}

TEST_F(Subsystem, AWindowThatCannotBeMapped) {
  memory.setStrict(true);
  // Set before make(), because init() is where the window gets mapped.
  memory.failMappingsOf(kWindow, ENOMEM);
  make(false);
  EXPECT_FALSE(pruss->isSharedRAMMapped());
  {
    test::CapturedOutput out;
    pruss->clearSharedRAM();
    EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: PRU shared_ram memory not mapped"});
  }
  memory.clearWriteLog();
  // A poll without a window has to stay away from the registers: no write is logged and both cores
  // read as disabled.
  pruss->poll();
  EXPECT_TRUE(memory.writeLog().empty());
  EXPECT_EQ(pruss->pru0.state.value.get(), "disabled");
  EXPECT_EQ(pruss->pru1.state.value.get(), "disabled");
}

// A node whose session runs on the firmware answers the subsystem's query:
// while it names one, neither the program button nor the stop button acts.
TEST_F(Subsystem, ASessionOnTheFirmwareRefusesAReprogrammingAndAStop) {
  make();
  bool active = true;
  // The query passes a list by reference, and a subscriber objects by adding its name. The names
  // end up in the refusal message; an empty list lets the request through.
  Disconnector subscription = pruss->sessions.connect([&active](std::vector<std::string>& sessions) {
    if (active) sessions.push_back("a session");
  });
  const int before = cleared;
  {
    test::CapturedOutput out;
    pruss->program_button.value.set(true);
    pruss->stop_button.value.set(true);
    EXPECT_EQ(out.messages(), (std::vector<std::string>{"Error: /pruss program refused: a session",
                                                        "Error: /pruss stop refused: a session"}));
  }
  EXPECT_EQ(cleared, before);
  EXPECT_TRUE(pruss->pru0.isRunning());
  EXPECT_TRUE(pruss->pru1.isRunning());
  active = false;
  EXPECT_EQ(pruss->activeSessions(), "");
  pruss->program();
  EXPECT_EQ(cleared, before + 1);
  // Disconnects while the local flag captured by reference still exists; the subsystem outlives
  // this function's locals.
  subscription();
}

TEST_F(Subsystem, ButtonsPostTheirSequences) {
  make();
  // Under the test root a button's sequence has finished by the time set() returns, so its effect
  // can be checked on the next line.
  pruss->stop_button.value.set(true);
  EXPECT_FALSE(pruss->pru0.isRunning());
  pruss->start_button.value.set(true);
  EXPECT_TRUE(pruss->pru0.isRunning());
  test::CapturedOutput out;
  pruss->program_button.value.set(true);
  EXPECT_TRUE(out.contains("Programming PRU Completed"));
}

}  // namespace
