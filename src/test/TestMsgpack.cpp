/*
 * Packs six typed inputs into one MessagePack byte string and shows them together with the result.
 * A change of any input calls packMessage, which reads all six again and sets msg; a change of msg
 * then logs its size. The first message is packed when the node is initialised.
 */
#include "test/TestMsgpack.h"

#include <msgpack.hpp>

#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<TestMsgpack> TestMsgpack_registration("test_msgpack");

}  // namespace

TestMsgpack::TestMsgpack(const VTree& tree)
    : Component(tree),
      var_int(member::hooked(member::tree(this, "var_int").set("value", "10"), EVENT_VALUE_CHANGED,
                             [this] { packMessage(); })),
      var_bool(member::hooked(member::tree(this, "var_bool").set("value", "true"), EVENT_VALUE_CHANGED,
                              [this] { packMessage(); })),
      var_float(member::hooked(member::tree(this, "var_float").set("value", "10"), EVENT_VALUE_CHANGED,
                               [this] { packMessage(); })),
      var_double(member::hooked(member::tree(this, "var_double").set("value", "10"), EVENT_VALUE_CHANGED,
                                [this] { packMessage(); })),
      var_ui16(member::hooked(member::tree(this, "var_ui16").set("value", "10"), EVENT_VALUE_CHANGED,
                              [this] { packMessage(); })),
      var_i16(member::hooked(member::tree(this, "var_i16").set("value", "10"), EVENT_VALUE_CHANGED,
                             [this] { packMessage(); })),
      msg(member::hooked(member::tree(this, "msg"), EVENT_VALUE_CHANGED, [this] { onMsgChanged(); })) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onStarted(); });
}

TestMsgpack::~TestMsgpack() = default;

void TestMsgpack::onStarted() {
  LOG("Started: ", getPath());
  // Packs the starting values, so that msg need not wait for someone to change an input.
  packMessage();
}

void TestMsgpack::onMsgChanged() { LOG("Msg size: ", msg.value.get().size()); }

void TestMsgpack::packMessage() {
  // msgpack-c picks each value's shortest form itself, whole floating values
  // included.
  msgpack::sbuffer buffer;
  // The packer writes straight into the buffer, which therefore has to be declared first and
  // outlive it.
  msgpack::packer<msgpack::sbuffer> packer(buffer);
  // The values follow one another without keys or an enclosing array, so a reader must take them
  // in exactly this order. With the starting values the bytes are 0a c3 0a 0a 0a 0a, a message of
  // 6 bytes.
  packer.pack_int32(var_int.value.get());
  if (var_bool.value.get()) {
    packer.pack_true();
  } else {
    packer.pack_false();
  }
  packer.pack_float(var_float.value.get());
  packer.pack_double(var_double.value.get());
  packer.pack_uint16(var_ui16.value.get());
  packer.pack_int16(var_i16.value.get());
  // An equal message is no change: the set rule passes it over.
  msg.value.set(StringView(buffer.data(), buffer.size()));
}

HTML& TestMsgpack::renderContentHTML(HTML& element) const {
  // The casts are needed because a braced list in a range-for must have a single element type.
  for (const IOBase* io : {static_cast<const IOBase*>(&var_int), static_cast<const IOBase*>(&var_bool),
                           static_cast<const IOBase*>(&var_float), static_cast<const IOBase*>(&var_double),
                           static_cast<const IOBase*>(&var_ui16), static_cast<const IOBase*>(&var_i16),
                           static_cast<const IOBase*>(&msg)})
    io->renderPreviewHTML(element);
  return element;
}
