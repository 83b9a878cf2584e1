/*
 * Keeps text and small records in an I2C EEPROM as three checksummed copies and reads back a copy
 * whose checksum holds. Transfers are cut into chunks, each sent with its own two-byte address and
 * followed by a pause. requestWrite only queues text; the bus update event runs service, which
 * does the device traffic and refreshes the cached text that withLock exposes. service takes the
 * record lock while it holds the write lock, so these two must not be taken in the reverse order,
 * for instance by calling requestWrite from a withLock callback.
 */
#include "devices/EEPROM.h"

#include <vector>

#include "core/SequenceNode.h"
#include "core/member.h"
#include "devices/I2CBus.h"
#include "std/logging.h"
#include "std/xtime.h"

namespace {

// The self test overwrites whatever lies from here on, while service keeps its text at address 0.
// The two areas must not overlap, or a test run would destroy the stored text.
constexpr std::uint16_t kEepromTestAddress = 0x7C00;
constexpr std::uint32_t kEepromPauseMs = 6;

VTree eeprom_defaults(const VTree& tree) {
  return VTree()
      .set("label", "EEPROM")
      .set("icon", "floppy-disk")
      .set("detail", "Electrically erasable programmable read-only memory.")
      .set("address/value", 83)
      .merge(tree);
}

// The distance between copies: the record's size rounded up to whole pages.
std::size_t eeprom_spacing(std::size_t size) { return (size + EEPROM::kChunk - 1) / EEPROM::kChunk * EEPROM::kChunk; }

// Stores the low byte first whatever the host's byte order: 0x00000102 becomes 02 01 00 00.
void eeprom_put_word(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

EEPROM::EEPROM(const VTree& tree)
    : I2CSlave(eeprom_defaults(tree)),
      repair_count(member::tree(this, "repair_count", "Repair Count",
                                "The number of times the EEPROM had to repair its memory.")
                       .set("store", "hourmeter")
                       .set("readonly", "true")
                       .set("hidden", "true")),
      test(member::tree(this, "test", "Read Write Repair",
                        "Fully exercise the reading, writing, and repairing of the EEPROM.")) {
  test.get(Events(EVENT_SEQUENCE_BEGIN)).connect([this] { testReadingAndWriting(); });
  get(I2CBus::EVENT_UPDATE).connect([this] { service(); });
}

EEPROM::~EEPROM() = default;

// Adler-32: a starts at 1 and adds up the bytes, b adds up the running a. Reducing at each step
// keeps both below 65521, so no length can overflow them. A single byte 0x01 gives a = 2 and b =
// 2, hence 0x00020002; empty data gives 1.
std::uint32_t EEPROM::adler32(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t a = 1, b = 0;
  for (std::size_t i = 0; i < length; ++i) {
    a = (a + bytes[i]) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

void EEPROM::pause() { xtime::sleep_ms(kEepromPauseMs); }

// A second request made before service runs replaces the first, so just the latest text reaches
// the chip. The call can block for a whole device write, because service holds the same mutex
// during it.
void EEPROM::requestWrite(const std::string& text) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  pending_text_ = text;
  write_requested_ = true;
}

// The callback runs with the mutex held, so it must not call withLock again. Changing the string
// alters the cache alone and queues no write.
void EEPROM::withLock(const std::function<void(std::string&)>& function) {
  std::lock_guard<std::mutex> lock(record_mutex_);
  function(stored_text_);
}

bool EEPROM::read(std::uint16_t address, void* destination, std::size_t length) {
  // A zero length is reported as failure without touching the bus.
  if (length == 0) return false;
  auto* out = static_cast<std::uint8_t*>(destination);
  while (length > 0) {
    const std::size_t chunk = length < kChunk ? length : kChunk;
    // The address goes out high byte first: 0x7C20 is sent as 7C 20.
    const std::uint8_t at[2] = {static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    {
      // Setting the address and reading from it must stay together, since another transfer in
      // between would move the chip's address pointer. The lock is dropped between chunks so that
      // a long read does not hold off other users.
      std::lock_guard<std::mutex> lock(chunk_mutex_);
      if (!I2CSlave::write(at, 2, true) || !I2CSlave::read(out, chunk, true)) return false;
      pause();
    }
    address = static_cast<std::uint16_t>(address + chunk);
    out += chunk;
    length -= chunk;
  }
  return true;
}

bool EEPROM::write(std::uint16_t address, const void* source, std::size_t length) {
  if (length == 0) return false;
  const auto* in = static_cast<const std::uint8_t*>(source);
  while (length > 0) {
    // Chunks are counted from the start address and not aligned here, so that address must itself
    // lie on a page boundary. An EEPROM wraps around inside the page when a write runs past its
    // end.
    const std::size_t chunk = length < kChunk ? length : kChunk;
    std::uint8_t message[2 + kChunk];
    message[0] = static_cast<std::uint8_t>(address >> 8);
    message[1] = static_cast<std::uint8_t>(address);
    std::memcpy(message + 2, in, chunk);
    {
      // The pause runs under the lock: the chip answers nobody during its
      // write cycle.
      std::lock_guard<std::mutex> lock(chunk_mutex_);
      // A failure here leaves the earlier chunks written. The checksum of the record is what later
      // exposes such a partial copy.
      if (!I2CSlave::write(message, 2 + chunk, true)) return false;
      pause();
    }
    address = static_cast<std::uint16_t>(address + chunk);
    in += chunk;
    length -= chunk;
  }
  return true;
}

// The record must start with four bytes reserved for the checksum, which is filled in here in the
// caller's own buffer. The sum covers just value_size bytes from value_offset.
bool EEPROM::redundantWriteBlock(std::uint16_t address, void* record, std::size_t size, std::size_t value_offset,
                                 std::size_t value_size) {
  auto* bytes = static_cast<std::uint8_t*>(record);
  std::uint32_t checksum = adler32(bytes + value_offset, value_size);
  std::memcpy(bytes, &checksum, sizeof checksum);
  // With pages of 32 bytes, a record of 40 bytes would have its copies at offsets 0, 64 and 128.
  const std::size_t spacing = eeprom_spacing(size);
  // Stopping at the first failure matters to the reader, which prefers the last copy. If copy 0 or
  // 1 fails, copy 2 still holds the previous record; if copy 2 is cut short, copy 1 already holds
  // the new one.
  for (std::size_t copy = 0; copy < 3; ++copy)
    if (!write(static_cast<std::uint16_t>(address + copy * spacing), bytes, size)) return false;
  return true;
}

// The return value says that at least one copy was usable, while healthy demands three valid
// copies that agree. A copy that cannot be read counts as invalid and the others are still tried.
// With no valid copy, record is left untouched.
bool EEPROM::redundantReadBlock(std::uint16_t address, void* record, std::size_t size, std::size_t value_offset,
                                std::size_t value_size, bool& healthy) {
  const std::size_t spacing = eeprom_spacing(size);
  std::vector<std::uint8_t> copies[3];
  bool valid[3] = {};
  for (std::size_t copy = 0; copy < 3; ++copy) {
    copies[copy].assign(size, 0);
    if (!read(static_cast<std::uint16_t>(address + copy * spacing), copies[copy].data(), size)) continue;
    std::uint32_t checksum;
    std::memcpy(&checksum, copies[copy].data(), sizeof checksum);
    valid[copy] = checksum == adler32(copies[copy].data() + value_offset, value_size);
  }
  auto same = [&](std::size_t x, std::size_t y) {
    // Compares checksum and value only, so bytes between them, such as the length word of a text,
    // do not decide health.
    return std::memcmp(copies[x].data(), copies[y].data(), 4) == 0 &&
           std::memcmp(copies[x].data() + value_offset, copies[y].data() + value_offset, value_size) == 0;
  };
  healthy = valid[0] && valid[1] && valid[2] && same(0, 1) && same(1, 2);
  for (int copy = 2; copy >= 0; --copy) {
    if (!valid[copy]) continue;
    std::memcpy(record, copies[copy].data(), size);
    return true;
  }
  return false;
}

// Writes the chosen copy over all three and reads them again. A failed rewrite still returns true,
// because record already holds valid data from the first read; the repair is then not counted.
bool EEPROM::redundantReadRepairBlock(std::uint16_t address, void* record, std::size_t size,
                                      std::size_t value_offset, std::size_t value_size) {
  bool healthy = false;
  bool result = redundantReadBlock(address, record, size, value_offset, value_size, healthy);
  if (!result || healthy) return result;
  if (!redundantWriteBlock(address, record, size, value_offset, value_size)) return true;
  result = redundantReadBlock(address, record, size, value_offset, value_size, healthy);
  if (!healthy) LOG("Error: ", "Unable to recover data");
  repair_count.add(1);
  return result;
}

// The record is checksum, length word, then the payload padded with zeros to capacity; longer text
// is cut. The padding is needed because the reader finds the end by the first zero. "abc" with a
// capacity of 256 makes a record of 264 bytes.
bool EEPROM::redundantWriteText(std::uint16_t address, const std::string& text, std::size_t capacity) {
  std::vector<std::uint8_t> record(8 + capacity, 0);
  eeprom_put_word(record.data() + 4, static_cast<std::uint32_t>(text.size()));
  std::memcpy(record.data() + 8, text.data(), text.size() < capacity ? text.size() : capacity);
  return redundantWriteBlock(address, record.data(), record.size(), 8, capacity);
}

bool EEPROM::redundantReadText(std::uint16_t address, std::string& text, std::size_t capacity) {
  std::vector<std::uint8_t> record(8 + capacity, 0);
  bool healthy = false;
  if (!redundantReadBlock(address, record.data(), record.size(), 8, capacity, healthy)) return false;
  const char* payload = reinterpret_cast<const char*>(record.data() + 8);
  // The length word is not consulted. strnlen stops at capacity, so a text that fills the payload
  // needs no terminator, while one with a zero byte inside comes back cut there.
  text.assign(payload, strnlen(payload, capacity));
  return true;
}

// While disabled it returns at once and leaves both requests pending. The read goes first, so when
// both are pending a successful write has the last word on the cached text.
void EEPROM::service() {
  if (!enabled.value.get()) return;
  if (read_requested_.load()) {
    std::string text;
    if (redundantReadText(0, text, kTextCapacity)) {
      {
        // The lock covers just the move and is released before the event, so a handler may call
        // withLock without a deadlock.
        std::lock_guard<std::mutex> lock(record_mutex_);
        stored_text_ = std::move(text);
      }
      emit(EVENT_RECORD_READ);
    }
    read_requested_ = false;
  }
  if (write_requested_.load()) {
    {
      // Held across the device write so that requestWrite can neither change the text between
      // sending and caching it nor set a flag that is then cleared unseen.
      std::lock_guard<std::mutex> lock(write_mutex_);
      if (redundantWriteText(0, pending_text_, kTextCapacity)) {
        std::lock_guard<std::mutex> record(record_mutex_);
        stored_text_ = pending_text_;
      }
      write_requested_ = false;
    }
    emit(EVENT_RECORD_WRITTEN);
  }
}

// Writes a record, then damages the first copy by putting 444 over its checksum. The repairing
// read must find 123456 in another copy and restore the first one. The string part then checks a
// plain round trip.
void EEPROM::testReadingAndWriting() {
  Record<std::int64_t> foo;
  foo.data[0] = 123456;
  test.expect([&] { return redundantWrite(kEepromTestAddress, foo); },
              {"Write failed", "redundantWrite(testAddress, foo)", __FILE__, __LINE__});
  test.expect([&] { return write(kEepromTestAddress, std::int32_t(444)); },
              {"Write failed", "write(testAddress, 444)", __FILE__, __LINE__});
  // The count starts from zero so that exactly one repair can be checked. The saved total is put
  // back afterwards, which keeps the provoked repair out of it.
  const unsigned long long saved = repair_count.value.get();
  repair_count.value.set(0);
  test.expect([&] { return redundantReadRepair(kEepromTestAddress, foo); },
              {"Read failed", "redundantReadRepair(testAddress, foo)", __FILE__, __LINE__});
  test.expectEquals(repair_count.value.get(), 1ull,
                    {"Repair did not happen", "repair_count.get() == 1u", __FILE__, __LINE__});
  repair_count.value.set(saved);
  test.expectEquals(foo.data[0], std::int64_t(123456),
                    {"Read results did not match write", "foo.data[0] == 123456", __FILE__, __LINE__});
  const std::string str = "This is test of the test system for testing all the systems.1>!@>sd{D}SA:@3";
  std::string bstr;
  test.expect([&] { return redundantWriteString<256>(kEepromTestAddress, str); },
              {"String write failed", "redundantWriteString<256>(testAddress, str)", __FILE__, __LINE__});
  test.expect([&] { return redundantReadRepairString<256>(kEepromTestAddress, bstr); },
              {"String read fail", "redundantReadRepairString<256>(testAddress, bstr)", __FILE__, __LINE__});
  test.expectEquals(bstr, str, {"String read failed", "bstr == str", __FILE__, __LINE__});
}
