/*
 * Upper-cases a file name and a mask, cuts each at its last dot and requires both pairs of parts
 * to match.
 */
#include "fuzz/MaskModel.h"

namespace model {

namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Byte-for-byte equal, '?' in the pattern matching any byte.
bool SameBytes(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (pattern[i] != '?' && pattern[i] != text[i]) return false;
  return true;
}

}  // namespace

Parts Split(const std::string& text) {
  const std::string upper = Upper(text);
  const size_t dot = upper.rfind('.');
  if (dot == std::string::npos) return {upper, ""};
  return {upper.substr(0, dot), upper.substr(dot + 1)};
}

bool MatchPart(const std::string& name, const std::string& pattern) {
  const size_t first = pattern.find('*');
  if (first == std::string::npos) return SameBytes(name, pattern);
  const std::string a = pattern.substr(0, first);
  // Text between the first and last '*' is ignored: A*B*C accepts AXC.
  const std::string b = pattern.substr(pattern.rfind('*') + 1);
  if (name.size() < a.size() || !SameBytes(name.substr(0, a.size()), a)) return false;
  // B may not overlap A: AB*BC rejects ABC, as only C is left.
  const std::string rest = name.substr(a.size());
  if (!a.empty() && rest.empty()) return true;
  return rest.size() >= b.size() && SameBytes(rest.substr(rest.size() - b.size()), b);
}

bool MatchMask(const std::string& fileName, const std::string& mask) {
  const Parts n = Split(fileName), m = Split(mask);
  // Tested before the shortcut below, so .profile fails even under *.*
  if (n.name.empty() || m.name.empty()) return false;
  // Without this, "*" would have an empty extension part and reject readme.txt.
  if (mask == "*" || mask == "*.*") return true;
  return MatchPart(n.name, m.name) && MatchPart(n.ext, m.ext);
}

}  // namespace model
