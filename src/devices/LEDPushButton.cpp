/*
 * Turns level changes of an input into push events, optionally mirrors the level to a second IO,
 * and blinks an LED from a timed routine. The routine shares a guard with the button: a mutex and
 * a pointer that the destructor clears, so a run that comes late does nothing.
 */
#include "devices/LEDPushButton.h"

#include "core/member.h"

namespace {

constexpr std::uint16_t kBlinkPeriodMs = 200;
constexpr int kBlinkPriority = 5;

VTree led_push_button_defaults(const VTree& tree) { return VTree().set("hidden", "true").merge(tree); }

}  // namespace

LEDPushButton::LEDPushButton(const VTree& tree, DigitalIO& input, DigitalIO* pressed, DigitalIO& led)
    : Component(led_push_button_defaults(tree)),
      input_(input),
      pressed_(pressed),
      led_(led),
      guard_(std::make_shared<BlinkGuard>()),
      software_button(member::tree(this, "software_button", "Push")),
      is_blinking(member::tree(this, "is_blinking", nullptr, "Tracks if blinking is enabled")
                      .set("value", "false")
                      .set("hidden", "true")) {
  guard_->button = this;
  input_subscription_ = input_.get(EVENT_VALUE_CHANGED).connect([this] { inputChanged(); });
  software_button.get(EVENT_IO_PRESSED).connect([this] { emit(EVENT_PUSH); });
  // The lambda copies the shared pointer, which keeps the mutex alive for a run that outlasts the
  // button.
  addRoutine(
      kBlinkPeriodMs,
      [guard = guard_] {
        std::lock_guard<std::recursive_mutex> lock(guard->mutex);
        if (guard->button != nullptr) guard->button->blink();
      },
      kBlinkPriority);
}

LEDPushButton::LEDPushButton(const VTree& tree, DigitalIO& input, DigitalIO& led)
    : LEDPushButton(tree, input, nullptr, led) {}

LEDPushButton::~LEDPushButton() {
  input_subscription_();
  // Waits for a blink in progress to end before the pointer is cleared.
  std::lock_guard<std::recursive_mutex> lock(guard_->mutex);
  guard_->button = nullptr;
}

void LEDPushButton::inputChanged() {
  // A push is emitted on the change to true only; release just updates the mirror.
  if (input_.value.get()) {
    emit(EVENT_PUSH);
    if (pressed_ != nullptr && !pressed_->isTrue()) pressed_->value.set(true);
  } else if (pressed_ != nullptr && !pressed_->isFalse()) {
    pressed_->value.set(false);
  }
}

void LEDPushButton::startBlinking() { is_blinking.value.set(true); }

void LEDPushButton::stopBlinking(bool level) {
  // A routine run under way finishes its toggle first, so the level set
  // here is the last word.
  std::lock_guard<std::recursive_mutex> lock(guard_->mutex);
  is_blinking.value.set(false);
  led_.value.set(level);
}

void LEDPushButton::blink() {
  // One toggle per 200 ms run gives a full on and off cycle of 400 ms.
  if (is_blinking.isTrue()) led_.toggle();
}
