#include "devices/OutputOwnership.h"

void OutputOwnership::hold(DigitalIO& output) {
  if (output_ != nullptr) return;
  output_ = &output;
  previous_ = output.readonly.get();
  output.readonly.set(true);
  subscription_ = output.readonly.get(EVENT_VALUE_CHANGED).connect([this] {
    if (!output_->readonly.get()) output_->readonly.set(true);
  });
}

OutputOwnership::~OutputOwnership() {
  if (output_ == nullptr) return;
  subscription_();
  output_->readonly.set(previous_);
}
