// Differential fuzzing of the mask matcher: every input is split into a file
// name and a mask, handed to MatchMask, NamePart, ExtPart and MatchWild, and
// to the simple model; any difference aborts with both texts printed.
//
// Input: name bytes, a 0 byte, mask bytes (cut at a further 0 byte: neither a
// file name nor a mask line can hold one). Without a 0 byte the whole input
// is the name and the mask is empty.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "findfile/FindFile.h"
#include "fuzz/MaskModel.h"

namespace {

std::string Shown(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

[[noreturn]] void Differ(const char* what, const std::string& name, const std::string& mask,
                         const std::string& real, const std::string& modelled) {
  std::fprintf(stderr, "DIFFERENCE in %s\n  name:  %s\n  mask:  %s\n  real:  %s\n  model: %s\n",
               what, Shown(name).c_str(), Shown(mask).c_str(), real.c_str(), modelled.c_str());
  std::abort();
}

const char* YesNo(bool b) { return b ? "match" : "no match"; }

void CheckSplit(const std::string& text, const std::string& name, const std::string& mask) {
  const model::Parts m = model::Split(text);
  const String n = NamePart(text), e = ExtPart(text);
  if (n != m.name || e != m.ext)
    Differ("NamePart/ExtPart", name, mask, Shown(n) + " . " + Shown(e),
           Shown(m.name) + " . " + Shown(m.ext));
}

// The model must agree with the worked cases of the rule before it is
// trusted to judge the matcher.
struct Worked {
  const char* mask;
  const char* name;
  bool match;
};
const Worked kWorked[] = {
    {"*.*", "README", true},      {"*.*", ".profile", false},   {"*.*", ".config.json", true},
    {"*", "readme.txt", true},    {".txt", "readme.txt", false}, {"*.TXT", "readme.txt", true},
    {"*.TXT", "a.b.txt", true},   {"*.TXT", "readme.txt.bak", false},
    {"A*", "abc", true},          {"A*", "ABC.TXT", false},     {"*.", "makefile", true},
    {"*.", "notes.", true},       {"*.", "notes.txt", false},   {"*.TAR.GZ", "x.tar.gz", true},
    {"*.TAR.GZ", "x.gz", false},  {"DATA??.CSV", "data01.csv", true},
    {"DATA??.CSV", "data1.csv", false},
    {"AB*X", "AB", true},         {"*XAB", "AB", false},        {"*B", "AB", true},
    {"A*B*C", "AxC", true},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In the C locale upper-casing and character stepping are plain ASCII and
  // byte-wise, as the model assumes.
  std::setlocale(LC_ALL, "C");
  for (const Worked& w : kWorked) {
    if (model::MatchMask(w.name, w.mask) != w.match) {
      std::fprintf(stderr, "the model is wrong on the worked case %s / %s\n", w.mask, w.name);
      std::abort();
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const char* zero = static_cast<const char*>(std::memchr(bytes, 0, size));
  const std::string name(bytes, zero ? size_t(zero - bytes) : size);
  std::string mask;
  if (zero) {
    const char* rest = zero + 1;
    const size_t restSize = size - size_t(rest - bytes);
    const char* end = static_cast<const char*>(std::memchr(rest, 0, restSize));
    mask.assign(rest, end ? size_t(end - rest) : restSize);
  }

  const bool real = MatchMask(name, mask);
  const bool modelled = model::MatchMask(name, mask);
  if (real != modelled) Differ("MatchMask", name, mask, YesNo(real), YesNo(modelled));

  CheckSplit(name, name, mask);
  CheckSplit(mask, name, mask);

  // The part matcher on its own, on the texts as they stand.
  const bool wild = MatchWild(name.c_str(), mask.c_str());
  if (wild != model::MatchPart(name, mask))
    Differ("MatchWild", name, mask, YesNo(wild), YesNo(!wild));
  return 0;
}
