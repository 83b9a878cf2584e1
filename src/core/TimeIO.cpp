#include "core/TimeIO.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/xtime.h"

namespace {

NodeFactory::Registration<TimeIO> time_registration("time_io");
NodeFactory::Registration<TimeStampIO> timestamp_registration("timestamp_io");
NodeFactory::Registration<DateTimeIO> date_time_registration("date_time_io");

VTree clock_defaults(const VTree& tree) { return VTree().set("icon", "schedule").merge(tree); }

VTree date_time_defaults(const VTree& tree) {
  return VTree().set("value", "").set("icon", "calendar").set("format", "MM/dd/yyyy").merge(tree);
}

}  // namespace

// --- TimeIO ---------------------------------------------------------------------------

TimeIO::TimeIO(const VTree& tree) : IO<unsigned long long>(clock_defaults(tree)) {}

TimeIO::~TimeIO() = default;

const char* TimeIO::inputType() const { return "time"; }

const char* TimeIO::inputValueAttribute() const { return "date"; }

const char* TimeIO::inputStep() const { return "1"; }

// --- TimeStampIO ----------------------------------------------------------------------

TimeStampIO::TimeStampIO(const VTree& tree) : IO<unsigned long long>(clock_defaults(tree)) {}

TimeStampIO::~TimeStampIO() = default;

void TimeStampIO::setNow() { value.set(static_cast<unsigned long long>(xtime::now_ns())); }

double TimeStampIO::ageMicroseconds() const {
  return static_cast<double>(static_cast<std::uint64_t>(xtime::now_ns()) - value.get()) * 0.001;
}

double TimeStampIO::ageMilliseconds() const {
  return static_cast<double>(static_cast<std::uint64_t>(xtime::now_ns()) - value.get()) * 1e-6;
}

// --- DateTimeIO -----------------------------------------------------------------------

DateTimeIO::DateTimeIO(const VTree& tree)
    : StringIO(date_time_defaults(tree)),
      locale(VTree(this)
                 .set("name", "locale")
                 .set("detail", "Locale that will be used to localize the date picker")
                 .set("value", "en-US")),
      show_time_zone(member::tree(this, "show_time_zone", "Show Time Zone", "True if you want to show time zone.")
                         .set("value", "false")),
      invalid_date_time(
          member::tree(this, "invalid_date_time", "Invalid", "True if invalid date.").set("value", "true")),
      year(member::tree(this, "year", "Year",
                        "The year component of the DateTime. It represents the calendar year in the format YYYY.")),
      month(member::tree(this, "month", "Month",
                         "The month component of the DateTime. It represents the calendar month in the format MM.")),
      day(member::tree(this, "day", "Day",
                       "The day component of the DateTime. It represents the calendar day in the format DD.")),
      time_string(
          member::tree(this, "time_string", "Time",
                       "The time component of the DateTime. It represents the calendar time in the format HH:MM:SS.")
              .set("value", "")),
      guard_(std::make_shared<Guard>()) {
  guard_->io = this;
  get(EVENT_NODE_INITIALIZED).connect([this] {
    queueParse();
    get(EVENT_VALUE_CHANGED).connect([this] { queueParse(); });
  });
}

DateTimeIO::~DateTimeIO() {
  std::lock_guard<std::mutex> lock(guard_->mutex);
  guard_->io = nullptr;
}

void DateTimeIO::queueParse() {
  Node::post([guard = guard_] {
    std::lock_guard<std::mutex> lock(guard->mutex);
    if (guard->io) guard->io->parse();
  });
}

void DateTimeIO::parse() {
  std::string text = value.get();
  // The offset is dropped, not applied: the parts are the wall-clock time the
  // user picked. A "-" inside the date is not an offset.
  if (text.size() > 10) {
    const std::size_t sign = text.find_last_of("+-");
    if (sign != std::string::npos && sign >= 10) text.resize(sign);
  }
  for (char& c : text) {
    if (c == 'T') c = ' ';
  }
  std::tm tm{};
  bool matched = false;
  for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d"}) {
    if (strptime(text.c_str(), format, &tm) != nullptr) {
      matched = true;
      break;
    }
  }
  if (!matched) {
    invalid_date_time.value.set(true);
    return;
  }
  invalid_date_time.value.set(false);
  year.value.set(static_cast<unsigned short>(tm.tm_year + 1900));
  month.value.set(static_cast<unsigned short>(tm.tm_mon + 1));
  day.value.set(static_cast<unsigned short>(tm.tm_mday));
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100);
  time_string.value.set(std::string(clock, std::min<std::size_t>(8, std::char_traits<char>::length(clock))));
}

HTML& DateTimeIO::renderPreviewHTML(HTML& element) const { return IOBase::renderPreviewHTML(element); }

HTML& DateTimeIO::renderInlineHTML(HTML& element) const { return IOBase::renderInlineHTML(element); }

HTML& DateTimeIO::renderFormGroupHTML(HTML& element, StringView label) const {
  return IOBase::renderFormGroupHTML(element, label);
}

HTML& DateTimeIO::renderInputHTML(HTML& element) const {
  HTML& picker = element.addChild("x-date-time");
  renderFieldAttributes(picker);
  picker.setAttribute("locale", locale.value.get());
  picker.setAttribute("showTimeZone", show_time_zone.value.get());
  return picker;
}
