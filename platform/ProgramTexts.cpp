// The table of the program's own texts, English and Japanese (ProgramTexts.h).
#include "platform/ProgramTexts.h"

#include <vector>

#include "platform/Text.h"

namespace platform {

namespace {

struct Row {
  const char* english;
  const char* japanese;  // UTF-8
};

// In the order of ProgramTextId.
const Row kRows[] = {
    {".", "。"},
    {"Out of memory", "メモリが足りません"},
    {"Cannot find the folder of the program file", "プログラムのファイルがあるフォルダーがわかりません"},
    {"Cannot read folder \"%1\". %2", "フォルダー \"%1\" を読み取れません。%2"},
    {"Cannot create file \"%1\". %2", "ファイル \"%1\" を作成できません。%2"},
    {"It changed during the save.", "保存している間に変更されました。"},
    {"It is a link that another user made in a shared folder, and is not followed.",
     "共有のフォルダーにほかのユーザーが作ったリンクなので、たどりません。"},
    {"It is not a regular file.", "通常のファイルではありません。"},
    {"It belongs to another user, in a shared folder.", "共有のフォルダーにある、ほかのユーザーのファイルです。"},
    {"It is a FIFO that no program reads.", "読み取るプログラムのない FIFO です。"},
    {"%1 files", "%1 個のファイル"},
    {"Saving the file list", "ファイル一覧を保存しています"},
    {"cannot read folder \"%1\": %2", "フォルダー \"%1\" を読み取れません: %2"},
    {"cannot read entry \"%1\": %2", "項目 \"%1\" を読み取れません: %2"},
    {"Out of memory reading folder \"%1\"", "メモリが足りず、フォルダー \"%1\" を読み取れません"},
    {"Too many open files to read folder \"%1\"", "開いているファイルが多すぎて、フォルダー \"%1\" を読み取れません"},
};
static_assert(sizeof kRows / sizeof kRows[0] == kProgramTextCount, "one row for each text");

// Every text in the build's language, made once.
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    // One language for all: a build shows no text of the other.
    std::vector<std::string> japanese;
    bool allJapanese = true;
    for (const Row& row : kRows) {
      std::string text;
      allJapanese = allJapanese && detail::JapaneseProgramText(row.japanese, text);
      japanese.push_back(text);
    }
    if (allJapanese) return japanese;
    std::vector<std::string> english;
    for (const Row& row : kRows) english.push_back(row.english);
    return english;
  }();
  return texts;
}

}  // namespace

std::string ProgramText(ProgramTextId id, std::initializer_list<std::string> arguments) {
  const std::string& pattern = Texts().at(size_t(id));
  std::string text;
  text.reserve(pattern.size() + 64);
  // One pass: what an argument brings is never read as a pattern. '%' is
  // ASCII, which no trail byte of a code page the program runs in takes.
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      const char next = pattern[i + 1];
      if (next == '%') {
        text += '%';
        ++i;
        continue;
      }
      if (next >= '1' && next <= '9' && size_t(next - '1') < arguments.size()) {
        text += arguments.begin()[next - '1'];
        ++i;
        continue;
      }
    }
    text += pattern[i];
  }
  return text;
}

bool EndsWithFullStop(const std::string& text) {
  const size_t last = LastCharStart(text);
  if (last == std::string::npos) return false;
  const std::string end = text.substr(last);
  if (end == ".") return true;
  char32_t code = 0;
  return DecodeChar(end.data(), end.size(), code) == end.size() && (code == U'\u3002' || code == U'\uFF0E');
}

}  // namespace platform
