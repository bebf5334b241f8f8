// The time filter of the find unit, and its file-time conversion (over
// TryFileTimeToLocal of SysUtils, as the list's FileTimeToLocalFields).
#pragma once

#include <cstdint>

#include "rtl/SysUtils.h"
#include "platform/Time.h"

enum TTimeFunc { tmNone = 0, tmOlder = 1, tmNewer = 2 };
enum TTimeKind { tmCreate = 0, tmLastWrite = 1, tmLastAccess = 2 };

// The system's find record of one entry (the member names are the
// system's own), filled from what the walk read.
struct TFindData {
  uint32_t dwFileAttributes = 0;
  platform::FileTime ftCreationTime;    // UTC; zero where the file system records none
  platform::FileTime ftLastAccessTime;  // UTC
  platform::FileTime ftLastWriteTime;   // UTC
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  char cFileName[260] = {};  // the name, cut to fit; EntryName holds all of it
};

// The local date and time of a UTC file time; 0 for a zero file time. A time
// that cannot be turned into calendar fields gives NaN, which compares false
// with every reference time, so the time filter reports such a file neither
// as older nor as newer.
TDateTime FileTimeToLocalDateTime(const platform::FileTime& Time);

// The time filter: true when the entry's time chosen by Kind lies strictly
// before (tmOlder) or after (tmNewer) Reference.
bool PassesTimeFilter(const TFindData& Data, TTimeFunc Is, TTimeKind Kind, TDateTime Reference);
