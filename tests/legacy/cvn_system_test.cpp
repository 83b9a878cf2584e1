// Loading the legacy system file, the system's lists and the RPC host, the
// system-level fault switches and the call log.

#include "LegacyFixture.h"
#include "std/filesystem.h"

namespace legacy_test {
namespace {

using SystemFileTest = LegacyFixture;

// Loads without starting the system: the lists, names, kinds and skip markers are there from
// loading alone.
TEST_F(SystemFileTest, LoadsLoopsAndHardwareInDocumentOrder) {
  ASSERT_NE(load(kStandardSystem), 0);

  auto loops = system->GetLoops();
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops[0]->deviceName(), "loop");
  EXPECT_EQ(loops[1]->deviceName(), "second");

  struct Expected {
    const char* name;
    const char* model;
    HardwareKind kind;
    const char* loop;
    std::uint32_t skip;
  };
  // The rows stand in the order GetAllHardware must return. Loop controllers are part of that list
  // and name themselves as their loop, while the board carries the loop's name and not its
  // device's. Only gamma has a skip marker, 0x10, which is 16; the others have 0.
  const std::vector<Expected> expected = {
      {"loop", "TEST-LOOP", HardwareKind::loop_controller, "loop", 0},
      {"alpha", "TEST-RECORDS", HardwareKind::device, "loop", 0},
      {"beta", "TEST-RECORDS", HardwareKind::device, "loop", 0},
      {"alpha/boards/card", "TEST-BOARD", HardwareKind::board, "loop", 0},
      {"second", "TEST-LOOP", HardwareKind::loop_controller, "second", 0},
      {"gamma", "TEST-RECORDS", HardwareKind::device, "second", 0x10},
  };
  auto all = system->GetAllHardware();
  // Has to stop the test on a mismatch, since the loop below indexes all by the size of expected.
  ASSERT_EQ(all.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(all[i]->deviceName(), expected[i].name);
    EXPECT_EQ(all[i]->model(), expected[i].model);
    EXPECT_EQ(all[i]->kind(), expected[i].kind);
    EXPECT_EQ(all[i]->loopName(), expected[i].loop);
    EXPECT_EQ(all[i]->skipMarker, expected[i].skip);
  }
  // The classes: the registered model's for its entries, the kind's otherwise.
  EXPECT_NE(dynamic_cast<RecordingDevice*>(all[1]), nullptr);
  EXPECT_NE(dynamic_cast<CVNBoard*>(all[3]), nullptr);
  // The same object is in both lists, not a second entry of the same name.
  EXPECT_EQ(all[0], loops[0]);

  ASSERT_NE(thisDevice_RPCHost, nullptr);
  EXPECT_TRUE(thisDevice_RPCHost->Start());

  // Clearing empties both lists and resets the global host pointer. The raw pointers gathered in
  // loops and all must not be used after this line.
  system->ClearSystem();
  EXPECT_TRUE(system->GetLoops().empty());
  EXPECT_TRUE(system->GetAllHardware().empty());
  EXPECT_EQ(thisDevice_RPCHost, nullptr);
}

TEST_F(SystemFileTest, NoRpcHostWhereTheFileNamesNone) {
  // The smallest accepted file here: one loop controller without children, which alone makes up
  // the hardware list.
  ASSERT_NE(load(R"(<cvn_system><loop_controller name="l" model="M"/></cvn_system>)"), 0);
  EXPECT_EQ(thisDevice_RPCHost, nullptr);
  EXPECT_EQ(system->GetAllHardware().size(), 1u);
}

TEST_F(SystemFileTest, RefusedFilesAnswerZeroAndKeepNothing) {
  // Each pair holds a label for the trace and a document with one fault. In "name twice" the loop
  // and the device in it are both called l, so names must differ across kinds as well. 4294967296
  // is 2 to the power of 32, one more than 32 bits can hold. In the last pair a model used for
  // devices in the standard file is declared as a board.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"not well-formed", "<cvn_system><loop_controller name=\"l\" model=\"M\"></cvn_system>"},
      {"other document element", "<system/>"},
      {"unknown element", "<cvn_system><loop name=\"l\" model=\"M\"/></cvn_system>"},
      {"device outside a loop", "<cvn_system><device name=\"d\" model=\"M\"/></cvn_system>"},
      {"no name", "<cvn_system><loop_controller model=\"M\"/></cvn_system>"},
      {"empty path segment", "<cvn_system><loop_controller name=\"a//b\" model=\"M\"/></cvn_system>"},
      {"no model", "<cvn_system><loop_controller name=\"l\"/></cvn_system>"},
      {"name twice",
       "<cvn_system><loop_controller name=\"l\" model=\"M\"><device name=\"l\" model=\"M\"/></loop_controller></cvn_system>"},
      {"skip not a number",
       "<cvn_system><loop_controller name=\"l\" model=\"M\"><device name=\"d\" model=\"M\" skip=\"yes\"/></loop_controller></cvn_system>"},
      {"skip above 32 bits",
       "<cvn_system><loop_controller name=\"l\" model=\"M\"><device name=\"d\" model=\"M\" skip=\"4294967296\"/></loop_controller></cvn_system>"},
      {"model of another kind",
       "<cvn_system><loop_controller name=\"l\" model=\"M\"><board name=\"b\" model=\"TEST-RECORDS\"/></loop_controller></cvn_system>"},
  };
  for (const auto& [what, xml] : cases) {
    SCOPED_TRACE(what);
    // The list is checked after each refusal, so entries read before the faulty element must not
    // remain either.
    EXPECT_EQ(load(xml), 0);
    EXPECT_TRUE(system->GetAllHardware().empty());
  }
  EXPECT_EQ(system->LoadSystem("/root/config/missing.xml"), 0);
  // A null path is refused with 0 like a missing file, without a crash.
  EXPECT_EQ(system->LoadSystem(nullptr), 0);
  // A path that leads out of the device root is not read.
  for (const auto& escape : root.escapes("victim.txt")) {
    SCOPED_TRACE(escape);
    EXPECT_EQ(system->LoadSystem(escape.c_str()), 0);
  }
  EXPECT_TRUE(system->GetAllHardware().empty());
}

TEST_F(SystemFileTest, ReloadKeepsTheEntriesHandedOutValidUntilCleared) {
  ASSERT_NE(load(kStandardSystem), 0);
  // Kept across the second load on purpose, to be called after its entry has been replaced.
  CVNDeviceG2* old = device("alpha");
  ASSERT_NE(old, nullptr);
  ASSERT_NE(load(kStandardSystem), 0);
  // Both entries exist at this point, so different addresses prove that the reload built a new
  // one.
  EXPECT_NE(device("alpha"), old);
  // The replaced entry is out of service but still answers.
  CVN_Return result{};
  // Synchronous calls on the replaced entry report CVN_NOT_RUNNING in the result, whereas Initiate
  // has no result to fill and shows the refusal by returning false.
  EXPECT_FALSE(old->ClearError(result));
  EXPECT_EQ(result.code, CVN_NOT_RUNNING);
  EXPECT_FALSE(old->Initiate(1, nullptr));
}

TEST_F(SystemFileTest, TheShippedDemonstrationFileLoads) {
  std::string text;
  // Reads the file from the source tree; its text is then loaded in the same way as the inline
  // documents.
  ASSERT_TRUE(filesystem::read_file(QVA_SOURCE_DIR "/config/legacy_system.xml", text));
  ASSERT_NE(load(text), 0);
  EXPECT_EQ(system->GetLoops().size(), 2u);
  // The 11 entries include the 2 loop controllers, so 9 are devices or boards. Adding an entry to
  // the shipped file means changing this number.
  EXPECT_EQ(system->GetAllHardware().size(), 11u);
  EXPECT_NE(thisDevice_RPCHost, nullptr);
  // Stops the test if the lookup fails, because the next line dereferences it.
  ASSERT_NE(hardware("bk730/boards/board_1"), nullptr);
  EXPECT_EQ(hardware("bk730/boards/board_1")->kind(), HardwareKind::board);
}

using SystemFaultTest = LegacyFixture;

TEST_F(SystemFaultTest, SystemCallsFailWhereTheirSwitchSaysSo) {
  // The switch sits on the bench, as loading concerns the whole system and not one instrument.
  bench->faults().fail("LoadSystem", 1, "", 1);
  EXPECT_EQ(load(kStandardSystem), 0);
  ASSERT_NE(load(kStandardSystem), 0);  // the switch was for one call

  // Set on the instrument named second, so the first loop still starts.
  instrument("second")->faults().fail("Start", 7, "no loop");
  auto loops = system->GetLoops();
  EXPECT_TRUE(loops[0]->Start());
  EXPECT_FALSE(loops[1]->Start());

  // Given without a count, this fault is lifted by clearAll() below, after which the same host
  // starts.
  bench->faults().fail("RPCHost.Start", 1, "");
  ASSERT_NE(thisDevice_RPCHost, nullptr);
  EXPECT_FALSE(thisDevice_RPCHost->Start());
  bench->faults().clearAll();
  EXPECT_TRUE(thisDevice_RPCHost->Start());

  // Limited to one call: the first start fails, and the second succeeds without loading again.
  bench->faults().fail("StartSystem", 1, "", 1);
  EXPECT_FALSE(system->StartSystem());
  EXPECT_TRUE(system->StartSystem());
}

// Nothing has been loaded in this test, so there is no system to start.
TEST_F(SystemFaultTest, StartSystemWithoutALoadedSystemFails) { EXPECT_FALSE(system->StartSystem()); }

using CallLogTest = LegacyFixture;

TEST_F(CallLogTest, AScriptedSequenceReadsBackInOrderWithItsArguments) {
  startStandard();
  CVNDeviceG2* alpha = device("alpha");
  CVNHardware* card = hardware("alpha/boards/card");
  std::vector<char> buffer(kAnnounceBufferSize);
  CVN_Return result{};
  // buffer is declared in the test's scope because its address travels in the result as a plain
  // integer, which keeps nothing alive.
  result.word3 = reinterpret_cast<std::intptr_t>(buffer.data());
  ASSERT_TRUE(alpha->Announce(result));
  alpha->Subscribe(alpha, 121, -1);
  alpha->Subscribe(alpha, 200, 100);
  alpha->Subscribe(card, 201, 1);
  alpha->Initiate(1, nullptr);
  CVN_Return closing{};
  alpha->Disconnect(closing);

  // The comparison begins at the first announce, leaving out what startStandard() logged. Hardware
  // arguments appear by device name, a null callback as null, and the result structures not at
  // all. The board's subscription is logged under alpha, the device it was made through.
  EXPECT_EQ(callsFrom("alpha.Announce"), (std::vector<std::string>{
                                             "alpha.Announce()",
                                             "alpha.Subscribe(alpha, 121, -1)",
                                             "alpha.Subscribe(alpha, 200, 100)",
                                             "alpha.Subscribe(alpha/boards/card, 201, 1)",
                                             "alpha.Initiate(1, null)",
                                             "alpha.Disconnect()",
                                         }));
  // The whole log still begins with the load call, which shows that the lines before the announce
  // were skipped and not lost.
  EXPECT_EQ(bench->calls().front(), "CVNSystem.LoadSystem(/root/config/legacy_system.xml)");
}

TEST(LegacyBenchTest, InstrumentsComeFromTheMachineDocument) {
  // One document covers three cases: bk790 sets all the fields tested here, broken has a record
  // whose text is no hexadecimal byte, and late has a period of 0.
  auto bench = sim::LegacyBench::fromDocument(R"({"legacy instruments": {
    "bk790": {"link": false, "identity": "BK790 #17", "acquisition period": 25,
              "status": {"loop flags": 5, "state": 3, "error code": 9, "description": "Hot"},
              "records": {"160": "00 01 0a FF"}},
    "broken": {"records": {"160": "0g"}},
    "late": {"acquisition period": 0}
  }})");
  auto bk790 = bench->instrument("bk790");
  EXPECT_FALSE(bk790->linkUp());
  EXPECT_EQ(bk790->identity(), "BK790 #17");
  EXPECT_EQ(bk790->acquisitionPeriodMs(), 25);
  auto status = bk790->status();
  EXPECT_EQ(status.loopFlags, 5u);
  EXPECT_EQ(status.state, 3);
  EXPECT_EQ(status.errorCode, 9);
  EXPECT_EQ(status.description, "Hot");
  // Has to hold before the next line looks into the record.
  ASSERT_TRUE(bk790->record(160));
  // Pairs of hexadecimal digits become bytes in order, in either case: "0a" gives 10 and "FF"
  // gives 255.
  EXPECT_EQ(bk790->record(160)->bytes, (std::vector<std::uint8_t>{0x00, 0x01, 0x0a, 0xff}));
  // Malformed entries are left out: asked for, they come with the defaults.
  EXPECT_FALSE(bench->instrument("broken")->record(160));
  // A period of 0 is not accepted, so the default takes its place.
  EXPECT_EQ(bench->instrument("late")->acquisitionPeriodMs(), sim::LegacyInstrument::kDefaultAcquisitionPeriodMs);
  // An instrument that the document does not mention is still available, with its link up and its
  // own name as identity.
  EXPECT_TRUE(bench->instrument("unnamed")->linkUp());
  EXPECT_EQ(bench->instrument("unnamed")->identity(), "unnamed");
}

}  // namespace
}  // namespace legacy_test
