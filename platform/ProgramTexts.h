// The program's own texts: its messages, error reports, diagnostics and the
// texts of its window, in the language of the build. On Windows they are
// Japanese, the language of the systems the program is made for, in the
// ANSI code page (932, or 65001 on a Windows set to UTF-8); where that code
// page lacks one of their characters, and natively, they are English.
// Every text the program shows or writes of its own comes from here (the
// list itself, its header included, is data, not a text of this room).
//
// A new text: an id below, before kProgramTextCount, and its row, English
// then Japanese (UTF-8), at the same place in the table of ProgramTexts.cpp.
// "%1" and "%2" stand for the arguments; "%%" for "%".
//
// The table is portable (ProgramTexts.cpp); which language a build speaks is
// its system's (ProgramTextsWin32.cpp, ProgramTextsPosix.cpp). Pure and
// thread-safe: the texts are fixed once the first one is asked for.
#pragma once

#include <initializer_list>
#include <string>

namespace platform {

enum ProgramTextId {
  kFullStop,               // the stop that ends a sentence of the program's
  kOutOfMemory,            // the program itself ran short of memory
  kCannotFindProgramFolder,
  kCannotReadFolder,       // %1 the folder, %2 the system's reason
  kCannotCreateFile,       // %1 the file, %2 why
  kChangedDuringSave,      // why: the file changed while the new one was written
  kForeignLink,            // why: a link planted in a shared folder
  kNotRegularFile,         // why
  kOwnedByAnotherUser,     // why: in a shared folder
  kFifoWithoutReader,      // why
  kFilesCounted,           // %1 the number of files, as the progress shows it
  kSavingList,             // what the program does while it holds back a logoff
  kDiagnosticCannotReadFolder,  // %1 the folder, %2 the system's reason
  kDiagnosticCannotReadEntry,   // %1 the entry's path, %2 the system's reason
  kOutOfMemoryReadingFolder,    // %1 the folder the walk could not hold
  kTooManyOpenFilesReadingFolder,  // %1 the folder
  kProgramTextCount
};

// The text `id` in the build's language and the system's code page, each
// "%N" replaced by the Nth of `arguments` (an argument is put in as it is:
// a "%1" inside one stays). A "%N" without its argument stays as it is.
std::string ProgramText(ProgramTextId id, std::initializer_list<std::string> arguments = {});

// True when the text ends with a full stop of either language ("." or
// "。", or the full-width "．"), found character by character in the code
// page; an error report adds kFullStop to a text without one.
bool EndsWithFullStop(const std::string& text);

namespace detail {
// The system's part: `japanese` (UTF-8) as this build shows it, in `text`;
// false where the build speaks English.
bool JapaneseProgramText(const std::string& japanese, std::string& text);
}  // namespace detail

}  // namespace platform
