#pragma once
// A text IO that holds an IPv4 address in dotted-quad form ("192.168.100.20"):
// the address of sockets, network settings, Ethernet interfaces and TCP
// peers. Its elements carry the validation pattern that the browser applies
// to what the user types, and the local display offers the numeric keypad
// for it. The controller itself stores any text a writer gives; owners
// interpret it. Owners compose it as a member; configurations do not create
// one on its own.

#include "core/StringIO.h"

class AddressIO : public StringIO {
 public:
  // Four numbers from 0 to 255 without leading zeros, joined by single points.
  static constexpr const char* kPattern =
      "^(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])\\.(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])\\."
      "(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])\\.(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])$";

  explicit AddressIO(const VTree& tree);
  ~AddressIO() override;

  // The node's attributes, then "pattern" with the text of the child pattern.
  HTML& renderFieldAttributes(HTML& element) const override;
  // An address is typed on the numeric keypad although its value is text.
  bool isNumeric() const override { return true; }

  StringIO pattern;
};
