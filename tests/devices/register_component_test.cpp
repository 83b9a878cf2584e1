/*
 * Exercises a register-mapping component against simulated physical memory: when it maps, what its
 * accessors write, where the bound lies and how a file is loaded. Block builds the component under
 * a parent, counts its mapped events and runs init, so the simulated board has to exist before a
 * Block is constructed. Results are read from two sides: return values and captured error lines
 * from the component, and the write log, mappings and host bytes from the simulated memory.
 */
#include "devices/RegisterComponent.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "formats/markdown.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"

namespace {

using Write = sim::PhysicalMemory::Write;

// The parent is declared ahead of the node because the node's tree takes its address during
// construction. Its name does not show in the node's path: error lines call the node "/block".
struct Block {
  Component board{VTree().set("name", "board")};
  RegisterComponent node;
  int mapped_events = 0;

  Block(std::uint64_t offset, std::uint64_t size)
      : node(VTree(&board)
                 .set("name", "block")
                 .set("register_offset/value", std::to_string(offset))
                 .set("register_size/value", std::to_string(size))) {
    // Connected before init, since init is where the mapping happens and an event raised there
    // would otherwise go uncounted.
    node.get(RegisterComponent::EVENT_REGISTERS_MAPPED).connect([this] { ++mapped_events; });
    node.init();
  }
};

using RegisterComponentTest = test::ClockedTest;

// Builds the text as "message (number)", the form the error lines carry; on Linux ENOENT gives "No
// such file or directory (2)".
std::string errno_text(int error) { return std::string(std::strerror(error)) + " (" + std::to_string(error) + ")"; }

TEST_F(RegisterComponentTest, ZeroOffsetOrSizeNeverMaps) {
  test::SimulatedBoard board;
  // Each pair has just one zero, so either zero alone must be enough to prevent the mapping.
  for (auto [offset, size] : {std::pair<std::uint64_t, std::uint64_t>{0, 408}, {0x4804C000, 0}}) {
    Block block(offset, size);
    EXPECT_FALSE(block.node.isMapped());
    EXPECT_EQ(block.mapped_events, 0);
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_FALSE(block.node.write32(0, 1));
    EXPECT_FALSE(block.node.write16(0, 1));
    EXPECT_FALSE(block.node.fill(0, 0xFF, 4));
    EXPECT_FALSE(block.node.writeBytes(0, bytes, 4));
    // 99 is a marker: a refused read has to leave the caller's variable as it was.
    std::uint32_t value = 99;
    EXPECT_FALSE(block.node.read32(0, value));
    EXPECT_EQ(value, 99u);
  }
  EXPECT_TRUE(board->memory().writeLog().empty());
  EXPECT_TRUE(board->memory().mappings().empty());
}

TEST_F(RegisterComponentTest, MapsOnceAndWritesThroughTheAccessors) {
  test::SimulatedBoard board;
  Block block(0x4804C000, 408);
  ASSERT_TRUE(block.node.isMapped());
  EXPECT_EQ(block.mapped_events, 1);
  EXPECT_EQ(block.node.register_offset.value.get(), 0x4804C000u);

  EXPECT_TRUE(block.node.write32(0x194, 0x10));
  EXPECT_TRUE(block.node.write16(0x10, 0xABCD));
  // A log entry holds address, width in bytes and value, so offset 0x194 in a block at 0x4804C000
  // gives {0x4804C194, 4, 0x10}.
  std::vector<Write> expected = {{0x4804C194, 4, 0x10}, {0x4804C010, 2, 0xABCD}};
  EXPECT_EQ(board->memory().writeLog(), expected);
  std::uint32_t word = 0;
  ASSERT_TRUE(block.node.read32(0x194, word));
  EXPECT_EQ(word, 0x10u);

  // Read back as a little-endian word, bytes 1, 2, 3 become 0x00030201. The zero top byte shows
  // that the call stopped after three bytes.
  const std::uint8_t bytes[3] = {1, 2, 3};
  EXPECT_TRUE(block.node.writeBytes(0x20, bytes, 3));
  EXPECT_TRUE(block.node.fill(0x24, 0x5A, 2));
  EXPECT_EQ(board->memory().read32(0x4804C020), 0x00030201u);
  EXPECT_EQ(board->memory().read32(0x4804C024), 0x00005A5Au);

  std::size_t mappings = board->memory().mappings().size();
  // Running this stage again must neither map a second time nor repeat the event; the mapping
  // count is taken beforehand for comparison.
  block.node.init2();
  EXPECT_EQ(block.mapped_events, 1);
  EXPECT_EQ(board->memory().mappings().size(), mappings);
}

TEST_F(RegisterComponentTest, NothingIsWrittenPastTheBlock) {
  test::SimulatedBoard board;
  Block block(0x4804C000, 408);
  board->memory().clearWriteLog();
  std::uint8_t bytes[8] = {};
  // The block covers bytes 0 to 407. The first four calls start inside and end past it: 406 + 4 =
  // 410, 407 + 2 = 409, 400 + 9 = 409 and 404 + 8 = 412. In the last, 0xFFFFFFFE + 4 would wrap to
  // 2 in 32-bit arithmetic, so a bound check on a wrapped sum would let it through.
  struct Case {
    const char* what;
    std::function<bool()> call;
  } cases[] = {
      {"write32", [&] { return block.node.write32(406, 1); }},
      {"write16", [&] { return block.node.write16(407, 1); }},
      {"fill", [&] { return block.node.fill(400, 0xFF, 9); }},
      {"writeBytes", [&] { return block.node.writeBytes(404, bytes, 8); }},
      {"write32 far", [&] { return block.node.write32(0xFFFFFFFE, 1); }},
  };
  for (auto& c : cases) {
    // A fresh capture per call makes the count of one message apply to that call alone.
    test::CapturedOutput out;
    EXPECT_FALSE(c.call()) << c.what;
    auto messages = out.messages();
    ASSERT_EQ(messages.size(), 1u) << c.what;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(messages[0].rfind("Error: /block ", 0), 0u) << messages[0];
  }
  EXPECT_TRUE(board->memory().writeLog().empty());
  EXPECT_TRUE(block.node.write32(404, 1));  // the last word is inside
}

// The bound is the block that was mapped: a size set afterwards (by the
// configuration or a page) maps nothing more.
TEST_F(RegisterComponentTest, ALaterLargerSizeDoesNotWidenTheBlock) {
  test::SimulatedBoard board;
  Block block(0x4804C000, 408);
  ASSERT_TRUE(block.node.isMapped());
  block.node.register_size.value.set(0x10000);
  board->memory().clearWriteLog();
  std::uint8_t bytes[16] = {};
  // All four calls would fit the new size of 0x10000. Against the mapped 408 bytes, 408 is the
  // first offset outside, 0x1000 is far outside, and the other two straddle the end at 416 and
  // 420.
  for (const auto& [what, call] : std::vector<std::pair<const char*, std::function<bool()>>>{
           {"write32", [&] { return block.node.write32(408, 1); }},
           {"write16", [&] { return block.node.write16(0x1000, 1); }},
           {"fill", [&] { return block.node.fill(400, 0xFF, 16); }},
           {"writeBytes", [&] { return block.node.writeBytes(404, bytes, 16); }}}) {
    test::CapturedOutput out;
    EXPECT_FALSE(call()) << what;
    // 0x198 is 408: the message quotes the mapped size, not the property's new value.
    EXPECT_TRUE(out.contains("passes the register block of 0x198 bytes")) << what;
  }
  std::uint32_t word = 7;
  EXPECT_FALSE(block.node.read32(408, word));
  EXPECT_EQ(word, 7u);
  EXPECT_TRUE(board->memory().writeLog().empty());
  EXPECT_TRUE(block.node.write32(404, 1));
}

TEST_F(RegisterComponentTest, StrictModeMappingFailureIsLoggedAndLeavesItUnmapped) {
  test::SimulatedBoard board;
  // Strict mode and the capture both come before the Block, because its constructor already
  // attempts the mapping.
  board->memory().setStrict(true);
  test::CapturedOutput out;
  Block block(0x12345000, 408);
  auto messages = out.messages();
  EXPECT_FALSE(block.node.isMapped());
  EXPECT_EQ(block.mapped_events, 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Error: " + errno_text(ENXIO) + " mmap_device_io(408, 0x12345000) failed");
}

TEST_F(RegisterComponentTest, LoadFile) {
  test::DeviceRoot root;
  std::string hundred(100, '\0');
  // Byte i holds i + 1, so offset 0 must read 1 and offset 99 must read 100 after a load.
  for (int i = 0; i < 100; ++i) hundred[i] = static_cast<char>(i + 1);
  std::string small = root.write("/root/bin/small.bin", hundred);
  std::string empty = root.write("/root/bin/empty.bin", "");
  std::string large = root.write("/root/bin/large.bin", std::string(9000, 'x'));
  std::string missing = root.path("/root/bin/missing.bin");

  // A file that can be opened leaves zeros in place of the 0xEE pattern wherever its data does not
  // land, even when the load then fails for being empty or too long. A missing file leaves the
  // pattern standing. The empty file is refused without an error line.
  struct Case {
    const char* name;
    bool mapped;
    std::string path;
    bool result;
    std::uint8_t first, at_99, at_100, at_8191;  // bytes of the region afterwards (0xEE: untouched)
    std::string error;                           // the start of the one error line, "" for none
  } cases[] = {
      {"100 bytes", true, small, true, 1, 100, 0, 0, ""},
      {"empty", true, empty, false, 0, 0, 0, 0, ""},
      {"missing", true, missing, false, 0xEE, 0xEE, 0xEE, 0xEE, "Error: " + errno_text(ENOENT) + " fopen " + missing},
      {"longer than the length", true, large, false, 0, 0, 0, 0, "Error: /block " + large},
      {"unmapped", false, small, true, 0xEE, 0xEE, 0xEE, 0xEE, ""},
      {"unmapped missing", false, missing, false, 0xEE, 0xEE, 0xEE, 0xEE, "Error: "},
  };
  for (const auto& c : cases) {
    test::SimulatedBoard board;
    constexpr std::uint64_t kBase = 0x4A334000;  // core 0's instruction RAM
    // Filled through the board, not the component, so that untouched bytes can be told from
    // cleared ones in the unmapped cases too.
    std::memset(board->memory().host(kBase, 0x2000), 0xEE, 0x2000);
    Block block(c.mapped ? kBase : 0, 0x2000);
    test::CapturedOutput out;
    EXPECT_EQ(block.node.loadFile(0, c.path, 8192), c.result) << c.name;
    auto messages = out.messages();
    const std::uint8_t* region = board->memory().host(kBase, 0x2000);
    EXPECT_EQ(region[0], c.first) << c.name;
    EXPECT_EQ(region[99], c.at_99) << c.name;
    EXPECT_EQ(region[100], c.at_100) << c.name;
    EXPECT_EQ(region[8191], c.at_8191) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(messages.empty()) << c.name;
    } else {
      ASSERT_EQ(messages.size(), 1u) << c.name;
      EXPECT_EQ(messages[0].rfind(c.error, 0), 0u) << messages[0];
    }
  }
}

TEST_F(RegisterComponentTest, Documentation) {
  test::SimulatedBoard board;
  RegisterComponent node(VTree().set("name", "block"));
  markdown::Document doc;
  node.describeClass(doc);
  // Only the end of the class text is compared, so whatever is written ahead of it may change
  // freely.
  const std::string tail = "This type of component controls the access to a low-level hardware register bank. ";
  ASSERT_GE(doc.str().size(), tail.size());
  EXPECT_EQ(doc.str().substr(doc.str().size() - tail.size()), tail);
  markdown::Document type;
  node.describeType(type);
  EXPECT_NE(type.str().find("This type of component inherits from the `RegisterComponent` class to control the access "
                             "to a low-level hardware register bank. This class maps a given memory offset and size to "
                             "a pointer for fast and safe direct memory access. "),
            std::string::npos);
  node.init();
  EXPECT_TRUE(node.hidden.get());
  EXPECT_EQ(node.icon.get(), "comparison");
  EXPECT_TRUE(node.register_offset.readonly.get());
  EXPECT_EQ(node.register_size.units.get(), "B");
  EXPECT_EQ(node.register_offset.getLabel(), "Register Offset");
}

}  // namespace
