#include "devices/US2066.h"

#include "core/AdminManager.h"
#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/SequenceNode.h"
#include "core/member.h"
#include "core/net/NetworkManager.h"
#include "devices/I2CBus.h"
#include "std/xtime.h"

namespace {

NodeFactory::Registration<US2066> US2066_registration("us2066");
NodeFactory::Registration<IDScreen> IDScreen_registration("id_screen");

VTree us2066_defaults(const VTree& tree) {
  return VTree()
      .set("label", "OLED")
      .set("icon", "crop_7_5s")
      .set("detail", "A modular character display control chip.")
      .merge(tree);
}

}  // namespace

US2066::US2066(const VTree& tree)
    : I2CSlave(us2066_defaults(tree)),
      upsidedown(member::tree(this, "upsidedown", "Upside down",
                              "Flip the characters and rows for mounting the screen upside down.")
                     .set("value", "false")),
      initalized(member::tree(this, "initalized").set("value", "false").set("readonly", "true")),
      init_screen(member::tree(this, "init_screen")),
      lines(member::tree(this, "lines", "Lines", "The number of active lines for this display.").set("value", "4")),
      rows(member::tree(this, "row_", nullptr, "String to display on this row").set("value", "")),
      test(member::tree(this, "test", "I2C communication", "Reads and writes to the US2066 OLED controller.")
               .set("requirement/value", "QVA-110")) {
  get(I2CBus::EVENT_READY).connect([this] { onBusReady(); });
  init_screen.get(EVENT_IO_PRESSED).connect([this] { initDisplay(); });
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i].get(EVENT_VALUE_CHANGED).connect([this, i] { post([this, i] { writeRow(i); }); });
  test.get(Events(EVENT_SEQUENCE_BEGIN)).connect([this] { onTestBegin(); });
}

US2066::~US2066() = default;

void US2066::pause(std::uint32_t ms) { xtime::sleep_ms(ms); }

void US2066::sendCommand(std::uint8_t command) {
  const std::uint8_t bytes[] = {0x80, command};
  write(bytes, 2, true);
}

void US2066::sendData(std::uint8_t data) {
  const std::uint8_t bytes[] = {0x40, data};
  write(bytes, 2, true);
}

void US2066::setAddress(std::uint8_t address) {
  if (initalized.value.get()) sendCommand(static_cast<std::uint8_t>(0x80 | address));
}

void US2066::clearDisplay() {
  if (initalized.value.get()) sendCommand(0x01);
}

void US2066::initDisplay() {
  const bool four = lines.value.get() == 4;
  sendCommand(0x2A);
  sendCommand(0x71);
  sendData(0x00);
  sendCommand(0x28);
  sendCommand(0x08);
  sendCommand(0x2A);
  sendCommand(0x79);
  sendCommand(0xD5);
  sendCommand(0x70);
  sendCommand(0x78);
  sendCommand(four ? 0x09 : 0x08);
  sendCommand(0x06);
  sendCommand(0x72);
  if (upsidedown.value.get()) sendCommand(0x05);
  sendData(0x00);
  sendCommand(0x2A);
  sendCommand(0x79);
  sendCommand(0xDA);
  sendCommand(four ? 0x11 : 0x00);
  sendCommand(0xDC);
  sendCommand(0x00);
  sendCommand(0x81);
  sendCommand(0x7F);
  sendCommand(0xD9);
  sendCommand(0xF1);
  sendCommand(0xDB);
  sendCommand(0x40);
  sendCommand(0x78);
  sendCommand(0x28);
  sendCommand(0x01);
  sendCommand(0x80);
  sendCommand(0x0C);
  if (initalized.value.isUnset() || !initalized.value.get()) initalized.value.set(true);
}

void US2066::writeRow(std::size_t index) {
  if (!initalized.value.get() || index >= rows.size()) return;
  const unsigned stride = lines.value.get() == 4 ? 0x20 : 0x40;
  sendCommand(static_cast<std::uint8_t>(0x80 | ((index * stride) & 0x7F)));
  writeString("@" + rows[index].value.get(), true);
}

void US2066::writeRows() {
  for (std::size_t i = 0; i < rows.size(); ++i) writeRow(i);
}

void US2066::onBusReady() {
  pause(1000);
  initDisplay();
  writeRows();
}

void US2066::onTestBegin() {
  test.expect([this] { return writeByte(0x08, true); }, {"I2C write failure", "send({0x08})", "include/devices/us2066", 59});
  test.expect(
      [this] {
        std::uint8_t c = 0;
        return readByte(c);
      },
      {"I2C read failure", "receive(c)", "include/devices/us2066", 61});
}

IDScreen::IDScreen(const VTree& tree) : US2066(tree) {}

IDScreen::~IDScreen() = default;

void IDScreen::init3() {
  US2066::init3();
  if (auto* root = dynamic_cast<Root*>(getRoot())) {
    root->net.get(EVENT_VALUE_CHANGED).connect([this] { refreshScreen(); });
    root->admin.version.get(EVENT_VALUE_CHANGED).connect([this] { refreshScreen(); });
  }
  refreshScreen();
}

void IDScreen::refreshScreen() {
  post([this] { refresh(); });
}

void IDScreen::refresh() {
  clearDisplay();
  if (auto* root = dynamic_cast<Root*>(getRoot())) {
    const std::string host = root->net.hostname.value.get();
    const std::string address = root->net.primary_address_message.value.get();
    if (lines.value.get() == 4) {
      rows[0].value.set("Name " + host);
      rows[1].value.set("IP   " + address);
      rows[2].value.set("Vers " + root->admin.version.value.get());
    } else {
      rows[0].value.set(host);
      rows[1].value.set(address);
      rows[2].value.set("");
    }
  }
  rows[3].value.set("");
  writeRows();
}
