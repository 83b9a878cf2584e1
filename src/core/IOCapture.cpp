#include "core/IOCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/device.h"

namespace {

NodeFactory::Registration<IOCapture> IOCapture_registration("io_capture");

// 32.5625 MiB, reserved once: appending a line never allocates.
constexpr std::size_t kLineBufferBytes = 34144256;

VTree io_capture_defaults(const VTree& tree) {
  return VTree().set("detail", "Collects and records data to disk.").merge(tree);
}

}  // namespace

IOCapture::IOCapture(const VTree& tree)
    : Component(io_capture_defaults(tree)),
      state(member::tree(this, "state", "State", "The state of the IO capture component.").set("value", "idle")),
      capture_service([this] {
        VTree service = member::tree(this, "capture_service", "Capture Service",
                                     "The service object that captures timeslice driven data.")
                            .set("rate/value", "1")
                            .set("hidden", "true");
        service.events().get(Service::EVENT_PROCESS).connect([this] { onCaptureCycle(); });
        return service;
      }()),
      subject_io(member::tree(this, "subject_io", "Subject IO", "A list of IO that will be captured.")
                     .set("hidden", "true")),
      auto_trigger(member::tree(this, "auto_trigger", "Automatic Trigger",
                                "Sets how the capture is automatically triggered.")
                       .set("value", "disabled")
                       .set("store", "config")),
      disabled(member::tree(&auto_trigger, "disabled", "Disabled")),
      acquire_mode(member::tree(this, "acquire_mode", "Acquire Mode",
                                "Sets how the captured data is collected after triggering.")
                       .set("value", "timeslice")
                       .set("icon", "alarm")
                       .set("store", "config")),
      timeslice(member::tree(&acquire_mode, "timeslice", "Timeslice")),
      data_driven(member::tree(&acquire_mode, "data_driven", "Data Driven")),
      capture_limit(member::tree(this, "capture_limit", "Capture Limit",
                                 "The maximum number of samples to capture. Zero for unlimited.")
                        .set("value", "0")),
      captured_samples(member::tree(this, "captured_samples", "Captured Samples",
                                    "The number of samples captured so far.")
                           .set("value", "0")
                           .set("readonly", "true")
                           .set("reset_button/hidden", "true")),
      armed(member::tree(this, "armed", "Armed", "When enabled, an incoming trigger event will start a capture.")
                .set("value", "true")),
      active(member::tree(this, "active", "Active", "When true, data is being collected.")
                 .set("value", "false")
                 .set("readonly", "true")),
      trigger_button([this] {
        VTree button =
            member::tree(this, "trigger_button", "Trigger", "Activates the trigger condition manually.").set("icon", "play");
        button.events().get(EVENT_IO_PRESSED).connect([this] { startCapture(); });
        return button;
      }()),
      csv_path(member::tree(this, "csv_path", "Download CSV File", "Links to the captured data in CSV format.")
                   .set("value", "/root/capture.csv")
                   .set("readonly", "true")
                   .set("icon", "cloud-download")) {
  buffer_.reserve(kLineBufferBytes);
}

IOCapture::~IOCapture() {
  std::lock_guard<std::mutex> lock(mutex_);
  closeFile();
}

void IOCapture::stop3() {
  Component::stop3();
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = false;
  closeFile();
}

bool IOCapture::isActive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

void IOCapture::startCapture() {
  if (!armed.isTrue()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (active_) return;
  samples_ = 0;
  if (subject_io.value.get().empty()) return;
  if (fd_ < 0) {
    const std::string path = device::confined(csv_path.value.get());
    if (path.empty()) return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
  }
  fields_.clear();
  for (const IOBase* io : subject_io.resolved()) {
    if (!io) continue;
    buffer_.append(io->getAlias()).push_back(',');
    if (const FieldBase* field = io->valueField()) fields_.push_back(field);
  }
  buffer_.push_back('\n');
  flush();
  active_ = true;
}

void IOCapture::onCaptureCycle() {
  std::uint64_t samples = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    active.value.set(active_);
    if (acquire_mode.value.get() == "timeslice" && active_) writeRow();
    samples = samples_;
  }
  captured_samples.value.set(samples);
}

void IOCapture::writeRow() {
  if (!fields_.empty()) {
    for (const FieldBase* field : fields_) {
      field->writeJSON(buffer_);
      buffer_.push_back(',');
    }
    buffer_.push_back('\n');
    flush();
  }
  ++samples_;
  const unsigned long long limit = capture_limit.value.get();
  if (limit != 0 && samples_ >= limit) {
    active_ = false;
    flush();
    closeFile();
  }
}

void IOCapture::flush() {
  if (fd_ >= 0 && !buffer_.empty()) {
    // A failed or short write loses the rest of the line; the capture goes on.
    [[maybe_unused]] const ssize_t written = ::write(fd_, buffer_.data(), buffer_.size());
  }
  buffer_.clear();
}

void IOCapture::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

HTML& IOCapture::renderContentHTML(HTML& element) const {
  active.renderPreviewHTML(element.addDiv("container-inline align-center justify-center"));
  HTML& column = element.addDiv("column gaps");
  capture_limit.renderPreviewHTML(column).addClass("bp5-inline");
  captured_samples.renderPreviewHTML(column).addClass("bp5-inline");
  HTML& trigger = element.addDiv("container-inline align-center justify-center");
  armed.renderPreviewHTML(trigger);
  trigger_button.renderPreviewHTML(trigger);
  element.addBr();
  HTML& link = csv_path.renderLink(element);
  link.setAttribute("download", "");
  link.setAttribute("class", "bp5-button bp5-intent-primary bp5-minimal margin-auto");
  return element;
}
