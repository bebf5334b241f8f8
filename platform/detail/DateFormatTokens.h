// Token-list builders of the DateFormat implementations; for the files of
// the seam only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/DateFormat.h"

namespace platform::detail {

// Appends literal text; it joins a literal before it.
inline void AddLiteral(std::vector<DateTimeToken>& tokens, const std::string& text) {
  if (text.empty()) return;
  if (!tokens.empty() && tokens.back().kind == DateTimeToken::kLiteral) {
    tokens.back().text += text;
    return;
  }
  DateTimeToken t;
  t.kind = DateTimeToken::kLiteral;
  t.text = text;
  tokens.push_back(std::move(t));
}

// Appends a field of `kind` with `digits`.
inline void AddField(std::vector<DateTimeToken>& tokens, DateTimeToken::Kind kind, int digits) {
  DateTimeToken t;
  t.kind = kind;
  t.digits = digits;
  tokens.push_back(std::move(t));
}

}  // namespace platform::detail
