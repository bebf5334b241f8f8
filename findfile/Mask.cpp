#include "findfile/FindFile.h"
#include "platform/Text.h"

#include <cstring>
#include <string_view>

// ---------------------------------------------------------------------------
// Mask matching

namespace {

// Position of the last '.' of s, stepping character by character in the code
// page; String::npos when there is none.
size_t LastDot(const String& s) {
  const size_t after = platform::AfterLastOf(s, ".");
  return after == 0 ? String::npos : after - 1;
}

// Into a text of its own size: under UTF-8 a letter's upper case may be
// longer or shorter than the letter.
String UpperCopy(const String& text) { return text.empty() ? String() : platform::UpperCase(text); }

// True when the name part of Text is empty. Upper-casing moves no dot to the
// front nor away from it, so the bare text decides; and a text that does not
// begin with a dot has its last dot, if any, further on.
bool NamePartEmpty(const String& text) {
  return text.empty() || (text[0] == '.' && LastDot(text) == 0);
}

}  // namespace

String NamePart(const String& Text) {
  String upper = UpperCopy(Text);
  size_t dot = LastDot(upper);
  if (dot != String::npos) upper.resize(dot);
  return upper;
}

String ExtPart(const String& Text) {
  String upper = UpperCopy(Text);
  size_t dot = LastDot(upper);
  return dot == String::npos ? String() : upper.substr(dot + 1);
}

String ReverseText(const char* Text) {
  String out(Text);
  return String(out.rbegin(), out.rend());
}

bool MatchWildReverse(const char* Name, const char* Pattern) {
  // Compares Name and Pattern from their ends, as the reversed texts would be
  // compared from their beginnings; stops at the last '*' of Pattern.
  const char* n = Name + std::strlen(Name);
  const char* p = Pattern + std::strlen(Pattern);
  while (n != Name) {
    if (p == Pattern) return false;  // Pattern used up while Name is not
    const char pc = p[-1];
    if (pc == '*') return true;
    if (pc != '?' && pc != n[-1]) return false;
    --n;
    --p;
  }
  return p == Pattern || p[-1] == '*';
}

bool MatchWild(const char* Name, const char* Pattern) {
  if (Pattern[0] == '*') return Pattern[1] == '\0' || MatchWildReverse(Name, Pattern);
  const char* n = Name;
  const char* p = Pattern;
  while (*n) {
    if (*p == '*') return p[1] == '\0' || MatchWildReverse(n, p);
    if (*p == '\0' || (*p != '?' && *p != *n)) return false;
    ++n;
    ++p;
  }
  return *p == '\0' || *p == '*';
}

namespace {

bool MatchMaskLine(const String& FileName, std::string_view Mask) {
  // "*" and "*.*" accept every name with a non-empty name part; their own
  // name part ("*") is never empty. Answered without building the parts, as
  // this is the mask of almost every walk.
  if (Mask == "*" || Mask == "*.*") return !NamePartEmpty(FileName);
  const String mask(Mask);
  const String n = NamePart(FileName), e = ExtPart(FileName);
  const String mn = NamePart(mask), me = ExtPart(mask);
  if (n.empty() || mn.empty()) return false;
  return MatchWild(n.c_str(), mn.c_str()) && MatchWild(e.c_str(), me.c_str());
}

}  // namespace

bool MatchMask(const String& FileName, const String& Mask) { return MatchMaskLine(FileName, Mask); }


bool MatchesAnyMask(const TStrings& Masks, const String& FileName) {
  for (int i = 0; i < Masks.Count(); ++i)
    if (MatchMaskLine(FileName, Masks.Line(i))) return true;
  return false;
}
