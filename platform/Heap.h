// The process's heap, as threads share it.
#pragma once

namespace platform {

// Gives the memory the heap holds free back to the system, so that what a
// finished task freed is not counted against the next one's peak.
void ReturnFreeMemory();

}  // namespace platform
