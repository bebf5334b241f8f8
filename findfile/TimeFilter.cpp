/*
 * Converts the file time that Kind selects to local time and compares it with the reference,
 * letting the conversion's special results pass through the comparison unchecked.
 */
#include "findfile/TimeFilter.h"

#include <limits>

namespace {
// A zero file time stands for no time recorded.
bool IsZero(const platform::FileTime& t) { return t.dwLowDateTime == 0 && t.dwHighDateTime == 0; }
}  // namespace

TDateTime FileTimeToLocalDateTime(const platform::FileTime& Time) {
  if (IsZero(Time)) return 0;
  TDateTimeFields fields;
  TDateTime value;
  if (!TryFileTimeToLocal(Time, fields, value)) return std::numeric_limits<TDateTime>::quiet_NaN();
  return value;
}

bool PassesTimeFilter(const TFindData& Data, TTimeFunc Is, TTimeKind Kind, TDateTime Reference) {
  const platform::FileTime& chosen = Kind == tmCreate      ? Data.ftCreationTime
                                     : Kind == tmLastWrite ? Data.ftLastWriteTime
                                                           : Data.ftLastAccessTime;
  const TDateTime t = FileTimeToLocalDateTime(chosen);
  // A zero file time enters as 0, so against a reference of 45000 it counts as older.
  return Is == tmOlder ? t < Reference : t > Reference;
}
