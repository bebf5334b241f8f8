// The date-time texts of the class library, with the system's date texts
// kept per date.
#include "rtl/DateTimeText.h"

#include <cstring>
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

namespace {
// The fields a layout's slot may hold.
enum LayoutField : uint8_t { kLayoutYear, kLayoutYear2, kLayoutMonth, kLayoutDay, kLayoutHour24, kLayoutHour12,
                             kLayoutMinute, kLayoutSecond };

// A part's text fits a byte's offsets and the stack buffer of Append.
constexpr size_t kMaxLayoutPart = 120;
}  // namespace

TDateTimeLayout::TDateTimeLayout(const platform::DateTimeFormat& format) : format_(format) {
  fixed_ = Fill(format.date, date_) && Fill(format.time, time_);
}

bool TDateTimeLayout::Fill(const std::vector<platform::DateTimeToken>& tokens, Part& part) {
  using K = platform::DateTimeToken;
  for (const K& token : tokens) {
    uint8_t field = 0, width = 2;
    switch (token.kind) {
      case K::kLiteral:
        part.text += token.text;
        if (part.text.size() > kMaxLayoutPart) return false;
        continue;
      case K::kYear:
        // As AppendDateTimeTextWith: two digits of the century's year, or
        // the year in at least `digits` digits, which is four for every
        // year of a calendar date only when `digits` is 4.
        if (token.digits <= 2) {
          field = kLayoutYear2;
        } else if (token.digits == 4) {
          field = kLayoutYear;
          width = 4;
        } else {
          return false;
        }
        break;
      case K::kMonth: field = kLayoutMonth; break;
      case K::kDay: field = kLayoutDay; break;
      case K::kHour24: field = kLayoutHour24; break;
      case K::kHour12: field = kLayoutHour12; break;
      case K::kMinute: field = kLayoutMinute; break;
      case K::kSecond: field = kLayoutSecond; break;
      default:
        return false;  // the locale's texts and the system's: not of one width
    }
    // A field of one digit at least is as wide as its value.
    if (token.kind != K::kYear && token.kind != K::kMinute && token.kind != K::kSecond && token.digits != 2)
      return false;
    part.slots.push_back(Slot{uint8_t(part.text.size()), field, width});
    part.text.append(width, '0');
    if (part.text.size() > kMaxLayoutPart) return false;
  }
  return true;
}

void TDateTimeLayout::Put(char* text, const Part& part, const unsigned* values) {
  for (const Slot& slot : part.slots) {
    char* p = text + slot.offset;
    const unsigned v = values[slot.field];
    if (slot.width == 4) {
      p[0] = kDigitPairs[2 * (v / 100)];
      p[1] = kDigitPairs[2 * (v / 100) + 1];
      p += 2;
    }
    p[0] = kDigitPairs[2 * (v % 100)];
    p[1] = kDigitPairs[2 * (v % 100) + 1];
  }
}

void TDateTimeLayout::Append(String& out, const TDateTimeFields& f) const {
  // Fields of a calendar date fit their widths; anything else (never from
  // the list's own conversions) takes the renderer that handles it.
  const bool fits = unsigned(f.Year) <= 9999 && unsigned(f.Month) <= 99 && unsigned(f.Day) <= 99 &&
                    unsigned(f.Hour) <= 99 && unsigned(f.Minute) <= 99 && unsigned(f.Second) <= 99;
  if (!fixed_ || !fits) {
    AppendDateTimeTextWith(out, f, format_);
    return;
  }
  // By LayoutField.
  const unsigned values[] = {unsigned(f.Year),   unsigned(f.Year % 100),
                             unsigned(f.Month),  unsigned(f.Day),
                             unsigned(f.Hour),   unsigned(f.Hour % 12 == 0 ? 12 : f.Hour % 12),
                             unsigned(f.Minute), unsigned(f.Second)};
  char text[2 * kMaxLayoutPart + 1];
  size_t n = date_.text.size();
  std::memcpy(text, date_.text.data(), n);
  Put(text, date_, values);
  if (f.Hour != 0 || f.Minute != 0 || f.Second != 0) {
    text[n++] = ' ';
    std::memcpy(text + n, time_.text.data(), time_.text.size());
    Put(text + n, time_, values);
    n += time_.text.size();
  }
  out.append(text, n);
}

void AppendDateTimeTextWith(String& out, TDateTime value, const platform::DateTimeFormat& format) {
  AppendDateTimeTextWith(out, DateTimeFieldsOf(value), format);
}

void AppendDateTimeText(String& out, TDateTime value) {
  AppendDateTimeTextWith(out, value, UserDateTimeFormat());
}

void AppendDateTimeText(String& out, const TDateTimeFields& fields) {
  static const TDateTimeLayout layout(UserDateTimeFormat());
  layout.Append(out, fields);
}
