#pragma once
// A demonstration of the MessagePack form of typed values ("test_msgpack"):
// six values of six types, and "msg", which always holds the MessagePack
// bytes of the six, one object after the other without a header around them.
// A change of any of the six packs them again; each new message is logged
// with its size ("Msg size: 8"). "msg" holds raw bytes: its text is no UTF-8.
//
// Threads: the hooks run on whichever thread sets a value (a session, the
// configuration); the node takes no lock.

#include "core/Component.h"
#include "core/IO.h"
#include "core/StringIO.h"

class TestMsgpack : public Component {
 public:
  explicit TestMsgpack(const VTree& tree);
  ~TestMsgpack() override;

  // Packs the six values, in the order of the members, into "msg" (a value
  // never set packs as 0, or false). Each takes its shortest form; a whole
  // floating value packs as the integer of the same value.
  void packMessage();

  // The previews of the seven IOs.
  HTML& renderContentHTML(HTML& element) const override;

 private:
  void onStarted();
  void onMsgChanged();

 public:
  IO<int> var_int;
  IO<bool> var_bool;
  IO<float> var_float;
  IO<double> var_double;
  IO<unsigned short> var_ui16;
  IO<short> var_i16;
  StringIO msg;
};
