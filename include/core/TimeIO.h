#pragma once
// IOs that carry points in time.
//
// TimeIO: a time as a 64-bit count (its owner picks the scale, for example
// milliseconds since 1970-01-01 00:00 UTC); the browser edits it as a time.
// TimeStampIO: nanoseconds since 1970-01-01 00:00 UTC on the system clock,
// the scale of every field time stamp.
// DateTimeIO: a date and time as text, as the browser's date picker writes it
// ("2024-03-05" or "2024-03-05T09:07:08+01:00"), split into year, month, day
// and a time text that other nodes read. The split runs on the root's general
// context after every change of the value, so readers see the parts change
// after the text.

#include <memory>
#include <mutex>

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/StringIO.h"

class TimeIO : public IO<unsigned long long> {
 public:
  explicit TimeIO(const VTree& tree);
  ~TimeIO() override;

  const char* inputType() const override;
  const char* inputValueAttribute() const override;
  const char* inputStep() const override;
};

class TimeStampIO : public IO<unsigned long long> {
 public:
  explicit TimeStampIO(const VTree& tree);
  ~TimeStampIO() override;

  // An ordinary write of the system clock's now.
  void setNow();
  // now - value, taken as unsigned counts: a value in the future gives a huge age.
  double ageMicroseconds() const;
  double ageMilliseconds() const;
};

class DateTimeIO : public StringIO {
 public:
  explicit DateTimeIO(const VTree& tree);
  ~DateTimeIO() override;

  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderInlineHTML(HTML& element) const override;
  HTML& renderFormGroupHTML(HTML& element, StringView label) const override;
  // The "x-date-time" element with the locale and the time-zone switch.
  HTML& renderInputHTML(HTML& element) const override;
  using StringIO::renderInputHTML;

  StringIO locale;
  DigitalIO show_time_zone;
  DigitalIO invalid_date_time;
  IO<unsigned short> year;
  IO<unsigned short> month;
  IO<unsigned short> day;
  StringIO time_string;

 private:
  // Lets a queued parse find out that its IO is gone: the destructor clears
  // the pointer under the lock, and a parse runs while holding it.
  struct Guard {
    std::mutex mutex;
    DateTimeIO* io = nullptr;
  };

  void queueParse();
  void parse();

  std::shared_ptr<Guard> guard_;
};
