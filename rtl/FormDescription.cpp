/*
 * Parses the text of a form description and applies it to a root component while reading. Reader
 * keeps one token of look-ahead in token_: a parsing method starts on the first token of its
 * construct and leaves token_ on the one after it. ReadRoot checks the header, ReadBody passes
 * each property on as soon as its value is read, and ReadNested creates a component and goes back
 * into ReadBody for its contents. Errors raise EReadError, and what was applied before the error
 * is not undone here.
 */
#include "rtl/FormDescription.h"

#include <cerrno>
#include <cstdlib>

#include "platform/Text.h"

namespace {

bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

struct Token {
  enum Kind { kEnd, kIdent, kInteger, kFloat, kString, kSymbol };
  Kind kind = kEnd;
  String text;  // identifier, string (UTF-8, quotes resolved), symbol, number as written
  int line = 1;
};

class Reader {
 public:
  Reader(const String& text, const String& source) : text_(text), source_(source) {
    // A UTF-8 byte-order mark is no part of the description.
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    // Loads the first token, which ReadRoot expects to find in place.
    Advance();
  }

  void ReadRoot(TComponent& root, const String& rootClassName) {
    // Kept now because reading the header moves token_ on, perhaps to a later line.
    int line = token_.line;
    String name, className;
    ReadObjectHeader(name, className);
    if (!SameTextAscii(className, rootClassName))
      throw EReadError(Where(line) + "the description is of class " + className + ", not " +
                       rootClassName);
    root.SetName(name);
    ReadBody(root, root);
    if (token_.kind != Token::kEnd) Fail("text after the final 'end'");
  }

 private:
  void ReadObjectHeader(String& name, String& className) {
    if (!IsKeyword("object")) Fail("'object' expected");
    Advance();
    name = ExpectIdent("component name");
    ExpectSymbol(':');
    className = ExpectIdent("class name");
  }

  // Properties and nested objects up to and including 'end'.
  void ReadBody(TComponent& component, TComponent& root) {
    for (;;) {
      if (token_.kind == Token::kEnd) Fail("'end' expected");
      // 'end' and 'object' are tested before property names, so neither can begin one, though
      // either may follow a '.'.
      if (IsKeyword("end")) {
        Advance();
        return;
      }
      if (IsKeyword("object")) {
        ReadNested(root);
        continue;
      }
      // Font.Size = 8 reaches SetStoredProperty as the single name "Font.Size".
      String property = ExpectIdent("property name");
      while (IsSymbol('.')) {
        Advance();
        property += '.';
        property += ExpectIdent("property name after '.'");
      }
      ExpectSymbol('=');
      TStoredValue value = ReadValue();
      component.SetStoredProperty(property, value, root);
    }
  }

  void ReadNested(TComponent& root) {
    String name, className;
    ReadObjectHeader(name, className);
    // However deep the nesting, the root is passed as owner, and the name is looked up among the
    // root's published fields, not those of the enclosing component.
    TComponent* component = CreateComponentByClassName(className, &root);
    component->SetName(name);
    if (!root.AssignPublishedField(name, component))
      throw EReadError("Field " + root.Name() + "." + name + " not found");
    ReadBody(*component, root);
  }

  TStoredValue ReadValue() {
    TStoredValue value;
    switch (token_.kind) {
      case Token::kIdent:
        value.kind = TStoredValue::kIdent;
        value.text = token_.text;
        Advance();
        return value;
      case Token::kInteger: {
        // strtoll reports overflow through errno but does not clear it on success, so an old
        // ERANGE would reject a good number. 9223372036854775808, one above the largest long long,
        // fails here.
        errno = 0;
        char* end = nullptr;
        value.integer = std::strtoll(token_.text.c_str(), &end, 10);
        if (errno == ERANGE || *end) Fail("integer out of range: " + token_.text);
        value.kind = TStoredValue::kInteger;
        Advance();
        return value;
      }
      case Token::kFloat:
        value.kind = TStoredValue::kFloat;
        value.number = std::strtod(token_.text.c_str(), nullptr);
        Advance();
        return value;
      case Token::kString:
        value.kind = TStoredValue::kString;
        // Only strings are converted: identifiers and numbers are ASCII by the way Advance scans
        // them.
        value.text = platform::FromUtf8(token_.text);
        Advance();
        return value;
      case Token::kSymbol:
        if (IsSymbol('(')) {
          Advance();
          value.kind = TStoredValue::kStrings;
          // Items are separated by blanks alone: ('a' 'b') gives two lines and () none. At the end
          // of the text the kind check fails, so an unclosed list cannot loop forever.
          while (!IsSymbol(')')) {
            if (token_.kind != Token::kString) Fail("string or ')' expected");
            value.items.push_back(platform::FromUtf8(token_.text));
            Advance();
          }
          Advance();
          return value;
        }
        if (IsSymbol('[')) {
          Advance();
          value.kind = TStoredValue::kSet;
          // [] is an empty set. After a comma another member must follow, so [a,] is an error.
          if (!IsSymbol(']')) {
            value.items.push_back(ExpectIdent("set member"));
            while (IsSymbol(',')) {
              Advance();
              value.items.push_back(ExpectIdent("set member"));
            }
          }
          ExpectSymbol(']');
          return value;
        }
        break;
      case Token::kEnd:
        break;
    }
    Fail("value expected");
  }

  // --- tokens -------------------------------------------------------------

  void Advance() {
    SkipBlanks();
    // The token is reset and given its line before scanning, so a Fail during the scan names the
    // line of the new token. At the end of the text it simply stays kEnd, however often this is
    // called.
    token_ = Token();
    token_.line = line_;
    if (pos_ >= text_.size()) return;
    char c = text_[pos_];
    if (IsIdentStart(c)) {
      size_t start = pos_;
      while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
      token_.kind = Token::kIdent;
      token_.text = text_.substr(start, pos_ - start);
    } else if (IsDigit(c) || ((c == '-' || c == '+') && pos_ + 1 < text_.size() &&
                              IsDigit(text_[pos_ + 1]))) {
      // A sign gets here only with a digit right behind it; a lone '-' is reported as unexpected
      // below.
      ReadNumber();
    } else if (c == '\'') {
      ReadString();
    } else if (String("=:.,()[]").find(c) != String::npos) {
      token_.kind = Token::kSymbol;
      token_.text = String(1, c);
      ++pos_;
    } else {
      String shown = (unsigned char)c >= 0x20 && (unsigned char)c < 0x7F ? "'" + String(1, c) + "'"
                                                                         : "a control or non-ASCII byte";
      Fail("unexpected " + shown);
    }
  }

  void SkipBlanks() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      // Counting only LF makes CR LF one line. Strings cannot span lines, so line_ needs no change
      // elsewhere.
      if (c == '\n') {
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }

  void ReadNumber() {
    size_t start = pos_;
    if (text_[pos_] == '-' || text_[pos_] == '+') ++pos_;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    token_.kind = Token::kInteger;
    // The '.' belongs to the number only when a digit follows: 12.5 is a float, while 12. is the
    // integer 12 and then the symbol '.'.
    if (pos_ + 1 < text_.size() && text_[pos_] == '.' && IsDigit(text_[pos_ + 1])) {
      token_.kind = Token::kFloat;
      ++pos_;
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      // Looks ahead without moving pos_ until a digit confirms the exponent. 1e5 becomes a float;
      // in 1e+ the 'e' stays unread and the check below reports a malformed number.
      size_t digits = pos_ + 1;
      if (digits < text_.size() && (text_[digits] == '-' || text_[digits] == '+')) ++digits;
      if (digits < text_.size() && IsDigit(text_[digits])) {
        token_.kind = Token::kFloat;
        pos_ = digits;
        while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
      }
    }
    if (pos_ < text_.size() && IsIdentChar(text_[pos_])) Fail("malformed number");
    token_.text = text_.substr(start, pos_ - start);
  }

  // 'text' with '' for a quote, on one line.
  void ReadString() {
    ++pos_;
    token_.kind = Token::kString;
    for (;;) {
      if (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r')
        Fail("unterminated string");
      char c = text_[pos_++];
      if (c == '\'') {
        // A doubled quote adds one quote and goes on, a single one ends the string: 'it''s' reads
        // as it's, and '' as an empty string.
        if (pos_ < text_.size() && text_[pos_] == '\'') {
          ++pos_;
        } else {
          return;
        }
      }
      token_.text += c;
    }
  }

  bool IsKeyword(const char* word) const {
    return token_.kind == Token::kIdent && SameTextAscii(token_.text, word);
  }
  bool IsSymbol(char c) const {
    return token_.kind == Token::kSymbol && token_.text[0] == c;
  }

  String ExpectIdent(const char* what) {
    if (token_.kind != Token::kIdent) Fail(String(what) + " expected");
    // Copied before Advance, which replaces token_.
    String text = token_.text;
    Advance();
    return text;
  }

  void ExpectSymbol(char c) {
    if (!IsSymbol(c)) Fail("'" + String(1, c) + "' expected");
    Advance();
  }

  String Where(int line) const { return source_ + ", line " + std::to_string(line) + ": "; }

  // Being noreturn, this lets ReadValue end without a return value.
  [[noreturn]] void Fail(const String& what) const { throw EReadError(Where(token_.line) + what); }

  // References, not copies: both strings must outlive the reader.
  const String& text_;
  const String& source_;
  size_t pos_ = 0;
  int line_ = 1;
  Token token_;
};

}  // namespace

void ReadComponentDescription(const String& text, TComponent& root, const String& rootClassName,
                              const String& source) {
  Reader reader(text, source);
  reader.ReadRoot(root, rootClassName);
}
