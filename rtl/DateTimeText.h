// The default date-time text rendered with given settings instead of the
// user's: AppendDateTimeText is this with the user's.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/DateFormat.h"
#include "rtl/SysUtils.h"

void AppendDateTimeTextWith(String& out, TDateTime value, const platform::DateTimeFormat& format);
void AppendDateTimeTextWith(String& out, const TDateTimeFields& fields,
                            const platform::DateTimeFormat& format);

// A format made ready for the many texts of one list: where every field has
// a fixed width (two-digit months, days and hours, a two- or four-digit
// year), a text is a copy of the format's literals with the digits put in
// place; any other format renders as AppendDateTimeTextWith. The texts are
// those of AppendDateTimeTextWith with the same format, byte for byte.
class TDateTimeLayout {
 public:
  explicit TDateTimeLayout(const platform::DateTimeFormat& format);
  void Append(String& out, const TDateTimeFields& fields) const;

 private:
  struct Slot {
    uint8_t offset;  // in the part's text
    uint8_t field;   // which value, by the .cpp's LayoutField
    uint8_t width;   // 4 for a full year, 2 otherwise
  };
  struct Part {
    String text;  // the literals, with room for the digits
    std::vector<Slot> slots;
  };
  bool Fill(const std::vector<platform::DateTimeToken>& tokens, Part& part);
  static void Put(char* text, const Part& part, const unsigned* values);

  const platform::DateTimeFormat& format_;
  bool fixed_ = false;
  Part date_, time_;
};
