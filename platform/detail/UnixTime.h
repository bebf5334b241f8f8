// Times of the POSIX calls (seconds and nanoseconds since 1970) as file
// times; for the POSIX files of the seam only.
#pragma once

#include <cstdint>

namespace platform::detail {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600LL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;

// Ticks since 1601 of a POSIX time: 0 (no time) before 1601, the largest
// count past what 64 bits hold. The first tick of 1601 counts as the second
// one, as 0 stands for no time; both show the same second.
inline uint64_t TicksOfUnix(int64_t sec, long nsec) {
  if (sec < -kEpochDelta) return 0;
  const uint64_t since1601 = uint64_t(sec) + uint64_t(kEpochDelta);  // no signed overflow
  if (since1601 > (UINT64_MAX - kTicksPerSecond) / kTicksPerSecond) return UINT64_MAX;
  const uint64_t ticks = since1601 * kTicksPerSecond + uint64_t(nsec) / 100;
  return ticks == 0 ? 1 : ticks;
}

}  // namespace platform::detail
