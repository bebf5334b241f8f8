// Decimal digits of whole numbers, for the date texts and the messages of
// the class library (internal to rtl/).
#pragma once

#include "rtl/SysUtils.h"

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes `value` in decimal at p, zero-padded to at least `digits` digits but
// no more than `maxDigits` (at most 20), two digits at a time; returns the end.
char* PutDecimalDigits(char* p, unsigned long long value, int digits, int maxDigits);

// PutDecimalDigits with short inline paths for the fields of a date, whose
// text is made once per file.
inline char* PutDecimal(char* p, unsigned long long value, int digits, int maxDigits) {
  if (value < 100 && digits <= 2) {  // months, days, hours, minutes, seconds
    if (value < 10 && digits < 2) {
      *p = char('0' + value);
      return p + 1;
    }
    p[0] = kDigitPairs[2 * value];
    p[1] = kDigitPairs[2 * value + 1];
    return p + 2;
  }
  if (value >= 1000 && value < 10000 && digits <= 4) {  // years
    const unsigned v = unsigned(value);
    p[0] = kDigitPairs[2 * (v / 100)];
    p[1] = kDigitPairs[2 * (v / 100) + 1];
    p[2] = kDigitPairs[2 * (v % 100)];
    p[3] = kDigitPairs[2 * (v % 100) + 1];
    return p + 4;
  }
  return PutDecimalDigits(p, value, digits, maxDigits);
}

// Appends `value` in decimal, a '-' before it when negative, the digits
// zero-padded to at least `digits` (at most 20).
void AppendNumber(String& out, long long value, int digits);
