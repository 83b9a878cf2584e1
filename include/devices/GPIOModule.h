#pragma once
// One 32-line general-purpose I/O bank of the SoC. The module owns the bank's
// register block and has one `Channel` per line, named "0" to "31", which
// shows the line as IOs: the level read from the pin (`readback`), the level
// to drive (`command`), whether the output driver is on (`output_enable`),
// and its bit index and mask.
//
// Life: when the block is mapped (event 1, third start pass) the module reads
// the inputs, takes the hardware's output enables and levels into every
// channel whose IOs the configuration left unset, writes GPIO_OE and
// GPIO_DATAOUT from the IOs (so a configured value wins over the hardware),
// and from then on writes the registers at once on every change of
// `output_enable` or `command`. At its initialised event (16) it starts
// reading GPIO_DATAIN on every evaluation pass (44) and fires event 20, the
// bank's ready event. An unmapped bank writes nothing and reads every input
// as low.
//
// Threads: readChannels runs on the control loop and on product threads; the
// register hooks run on the thread that sets the IO. GPIO_SETDATAOUT and
// GPIO_CLEARDATAOUT writes touch only the channel's own bit; the GPIO_OE
// read-modify-write runs under the bank's lock, so that two channels of one
// bank changed on different threads never lose each other's bit. Levels
// driven together (setOutputs) are one GPIO_DATAOUT read-modify-write under
// the bank's level lock, which the single-line writes take too, so that no
// line's level is lost to it.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <utility>

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "devices/RegisterComponent.h"

class GPIOModule : public RegisterComponent {
 public:
  static constexpr Events EVENT_READY = Events(20);
  static constexpr std::uint32_t GPIO_OE = 0x134;
  static constexpr std::uint32_t GPIO_DATAIN = 0x138;
  static constexpr std::uint32_t GPIO_DATAOUT = 0x13C;
  static constexpr std::uint32_t GPIO_CLEARDATAOUT = 0x190;
  static constexpr std::uint32_t GPIO_SETDATAOUT = 0x194;
  static constexpr std::size_t kChannels = 32;

  class Channel : public Node {
   public:
    explicit Channel(const VTree& tree);
    ~Channel() override;

    // Makes the line an output driving `level`: the output driver first
    // (when it is not on yet), then the level (when it differs).
    void setOutput(bool level);
    // The line belongs to the owner's logic: its direction, level and
    // debouncing are no outside writer's to set (IOBase::claimFor).
    void claimFor(const Node& owner);
    // The same for lines of one bank at once: their output drivers, then all
    // levels in one register write, so that the lines never show a mix of
    // the old and the new levels; then their commands (which drive the
    // levels already there). Lines of several banks are driven one by one.
    static void setOutputs(std::initializer_list<std::pair<Channel*, bool>> lines);

    HTML& renderValueHTML(HTML& element) const override;
    HTML& renderContentHTML(HTML& element) const override;
    using Node::renderSummaryHTML;
    HTML& renderSummaryHTML(HTML& element) const override;
    markdown::Document& describeClass(markdown::Document& doc) const override;
    markdown::Document& describeType(markdown::Document& doc) const override;

    IO<unsigned int> index;
    IO<unsigned int> mask;
    DigitalIO readback;
    DigitalIO command;
    DigitalIO output_enable;
    DigitalIO debounce_enable;

   private:
    void labelChildren();
  };

  explicit GPIOModule(const VTree& tree);
  ~GPIOModule() override;

  // Reads GPIO_DATAIN once (0 while unmapped) and sets each readback.
  void readChannels();

  HTML& renderContentHTML(HTML& element) const override;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;

  // Binds line i to the logic of the board that owns the bank (the product):
  // the line is claimed for it, so that no outside writer turns an input the
  // product reads into an output, or drives a line the product drives. A line
  // the product leaves to its users (a reserved or general-purpose line) is
  // taken from `channels` instead and stays writable, as every line of a
  // board that binds none does.
  Channel& operator[](std::size_t i);
  const Channel& operator[](std::size_t i) const { return channels[i]; }

  std::array<Channel, kChannels> channels;

 private:
  template <std::size_t... I>
  GPIOModule(const VTree& tree, std::index_sequence<I...>);

  void onMapped();
  void writeOutputEnable(const Channel& channel);
  void writeCommand(const Channel& channel);
  void writeLevels(std::uint32_t mask, std::uint32_t levels);

  std::mutex output_enable_mutex_;
  std::mutex level_mutex_;
};
