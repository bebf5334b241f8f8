/*
 * Turns whole numbers into decimal text. AppendNumber and FormatThousands split off the sign, have
 * the digits of the unsigned magnitude written into a stack buffer and build the String from them.
 */
#include "rtl/DecimalText.h"

// The length is settled first, so the digits can be filled in from the right: 7 with three digits
// is '7', then two zeros before it.
char* PutDecimalDigits(char* p, unsigned long long value, int digits, int maxDigits) {
  int length = 1;
  for (unsigned long long rest = value / 10; rest != 0; rest /= 10) ++length;
  if (length < digits) length = digits > maxDigits ? maxDigits : digits;
  char* const end = p + length;
  char* q = end;
  while (value >= 100) {
    const unsigned pair = unsigned(value % 100);
    value /= 100;
    q -= 2;
    q[0] = kDigitPairs[2 * pair];
    q[1] = kDigitPairs[2 * pair + 1];
  }
  if (value >= 10) {
    q -= 2;
    q[0] = kDigitPairs[2 * value];
    q[1] = kDigitPairs[2 * value + 1];
  } else {
    *--q = char('0' + value);
  }
  while (q > p) *--q = '0';
  return end;
}

void AppendNumber(String& out, long long value, int digits) {
  char buffer[24];
  char* p = buffer;
  if (value < 0) *p++ = '-';
  // Negating as unsigned also works for the lowest long long, whose magnitude a signed one cannot
  // hold.
  const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
  p = PutDecimal(p, magnitude, digits, 20);
  out.append(buffer, size_t(p - buffer));
}

String FormatThousands(long long value) {
  char digits[24];
  const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
  const size_t n = size_t(PutDecimalDigits(digits, magnitude, 1, 20) - digits);
  String text;
  text.reserve(n + n / 3 + 1);
  if (value < 0) text += '-';
  // 1234567 has n = 7, so commas fall before i = 1 and i = 4.
  for (size_t i = 0; i < n; ++i) {
    // A comma before each group of three that the digits still to come make.
    if (i != 0 && (n - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}
