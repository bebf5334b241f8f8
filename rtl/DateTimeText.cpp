// The date-time texts of the class library, with the system's date texts
// kept per date.
#include "rtl/DateTimeText.h"

#include <unordered_map>

#include "rtl/Dates.h"
#include "rtl/DecimalText.h"

namespace {

// Collects a short text on the stack and hands it to a String in one append.
// Field texts are a few bytes each: they are copied byte by byte rather than
// through a library call.
class ShortText {
 public:
  void Put(const char* s, size_t n) {
    if (n > sizeof buffer_ - used_) {
      spill_.append(buffer_, used_);
      used_ = 0;
      if (n > sizeof buffer_) {
        spill_.append(s, n);
        return;
      }
    }
    char* p = buffer_ + used_;
    for (size_t i = 0; i < n; ++i) p[i] = s[i];
    used_ += n;
  }
  void Put(const String& s) { Put(s.data(), s.size()); }
  void Put(char c) { Put(&c, 1); }
  // `value` (0 or more; a negative one counts as 0) in decimal, zero-padded
  // to at least `digits` digits (at most 10).
  void Number(int value, int digits) {
    if (sizeof buffer_ - used_ < 10) {
      spill_.append(buffer_, used_);
      used_ = 0;
    }
    char* p = buffer_ + used_;
    char* end = PutDecimal(p, value < 0 ? 0u : unsigned(value), digits, 10);
    used_ += size_t(end - p);
  }
  void AppendTo(String& out) {
    if (!spill_.empty()) out += spill_;
    out.append(buffer_, used_);
  }

 private:
  char buffer_[96];
  size_t used_ = 0;
  String spill_;  // only for locales with very long texts
};

platform::CalendarTime CalendarOf(const TDateTimeFields& f) {
  platform::CalendarTime c;
  c.year = f.Year;
  c.month = f.Month;
  c.day = f.Day;
  c.hour = f.Hour;
  c.minute = f.Minute;
  c.second = f.Second;
  return c;
}

// The system's date texts, kept per pattern and date: a tree's files share
// few dates, and the system's call costs far more than a look-up. The locale
// whose names they hold is taken as fixed while the program runs.
class SystemDateTexts {
 public:
  const String& Get(const String& pattern, const TDateTimeFields& f) {
    if (pattern != pattern_) {
      pattern_ = pattern;
      texts_.clear();
    }
    const uint32_t key = uint32_t(f.Year) << 9 | uint32_t(f.Month & 15) << 5 | uint32_t(f.Day & 31);
    auto it = texts_.find(key);
    if (it == texts_.end()) {
      if (texts_.size() >= kMaxTexts) texts_.clear();
      it = texts_.emplace(key, platform::SystemDateText(pattern, CalendarOf(f))).first;
    }
    return it->second;
  }

 private:
  static constexpr size_t kMaxTexts = 1 << 16;
  String pattern_;
  std::unordered_map<uint32_t, String> texts_;
};

SystemDateTexts& TheSystemDateTexts() {
  static SystemDateTexts texts;
  return texts;
}

const platform::DateTimeFormat& UserDateTimeFormat() {
  static const platform::DateTimeFormat format = platform::LocaleDateTimeFormat();
  return format;
}

}  // namespace

void AppendDateTimeTextWith(String& out, const TDateTimeFields& f, const platform::DateTimeFormat& format) {
  ShortText text;
  auto render = [&](const std::vector<platform::DateTimeToken>& tokens) {
    for (const platform::DateTimeToken& token : tokens) {
      switch (token.kind) {
        case platform::DateTimeToken::kLiteral: text.Put(token.text); break;
        case platform::DateTimeToken::kYear:
          if (token.digits <= 2)
            text.Number(f.Year % 100, 2);
          else
            text.Number(f.Year, token.digits);
          break;
        case platform::DateTimeToken::kMonth: text.Number(f.Month, token.digits); break;
        case platform::DateTimeToken::kDay: text.Number(f.Day, token.digits); break;
        case platform::DateTimeToken::kHour24: text.Number(f.Hour, token.digits); break;
        case platform::DateTimeToken::kHour12:
          text.Number(f.Hour % 12 == 0 ? 12 : f.Hour % 12, token.digits);
          break;
        case platform::DateTimeToken::kMinute: text.Number(f.Minute, 2); break;
        case platform::DateTimeToken::kSecond: text.Number(f.Second, 2); break;
        case platform::DateTimeToken::kAmPm: text.Put(f.Hour < 12 ? format.amText : format.pmText); break;
        case platform::DateTimeToken::kSystemDate: text.Put(TheSystemDateTexts().Get(token.text, f)); break;
        case platform::DateTimeToken::kSystemTime:
          text.Put(platform::SystemTimeText(token.text, CalendarOf(f)));
          break;
      }
    }
  };
  render(format.date);
  if (f.Hour != 0 || f.Minute != 0 || f.Second != 0) {
    text.Put(' ');
    render(format.time);
  }
  text.AppendTo(out);
}

void AppendDateTimeTextWith(String& out, TDateTime value, const platform::DateTimeFormat& format) {
  AppendDateTimeTextWith(out, DateTimeFieldsOf(value), format);
}

void AppendDateTimeText(String& out, TDateTime value) {
  AppendDateTimeTextWith(out, value, UserDateTimeFormat());
}

void AppendDateTimeText(String& out, const TDateTimeFields& fields) {
  AppendDateTimeTextWith(out, fields, UserDateTimeFormat());
}
