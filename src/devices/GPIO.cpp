#include "devices/GPIO.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<GPIO> gpio_line_registration("gpio");

}  // namespace

GPIO::GPIO(const VTree& tree)
    : DigitalIO(tree),
      offset(member::tree(this, "offset").set("value", 0)),
      index(member::tree(this, "index").set("value", 0)),
      inverted(member::tree(this, "inverted").set("value", "false")) {}

GPIO::~GPIO() = default;
