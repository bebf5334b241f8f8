// An independent model of the mask rule, kept deliberately simple so that it
// can be checked by reading: byte-wise, ASCII upper-casing, no reversal and no
// pointer walking. The fuzzer compares the real matcher with it.
#pragma once

#include <string>

namespace model {

// The text upper-cased (ASCII a-z only) and split at its last '.' byte.
struct Parts {
  std::string name;  // before the last dot, or all of it
  std::string ext;   // after the last dot, or empty
};
Parts Split(const std::string& text);

// One part against one pattern part: without '*', equal length and equal
// bytes, '?' matching any byte; with '*', the name begins with A (the text
// before the first '*') and then either A is not empty and nothing is left,
// or what is left is at least as long as B (the text after the last '*') and
// ends with it.
bool MatchPart(const std::string& name, const std::string& pattern);

// A whole file name against one mask.
bool MatchMask(const std::string& fileName, const std::string& mask);

}  // namespace model
