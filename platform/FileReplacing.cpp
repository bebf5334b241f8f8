// The replacement of a file, the same on every system: a new file in the same
// folder, written, flushed and renamed over the old one, over the primitives
// of each seam.
#include "platform/FileReplacing.h"

#include "platform/Folder.h"
#include "platform/Text.h"

namespace platform {

namespace {

// The longest file name both systems take (bytes on POSIX, characters on
// Windows: a byte count keeps both).
constexpr size_t kNameMax = 255;

// Where the file name of `path` begins: after its last delimiter, '/' taken
// as one on Windows as well.
size_t TargetNameStart(const std::string& path) {
  static const std::string delimiters = std::string("/") + kPathDelimiters;
  return AfterLastOf(path, delimiters.c_str());
}

// "<target>.<process>.<n>.tmp" in the target's folder, the target's name cut
// (at a character boundary) so that the whole name stays within kNameMax.
std::string TempNameFor(const std::string& target, unsigned n) {
  const std::string suffix =
      "." + std::to_string(CurrentProcessId()) + "." + std::to_string(n) + ".tmp";
  const size_t start = TargetNameStart(target);
  size_t end = start;
  while (end < target.size()) {
    const size_t size = CharSize(target.data() + end, target.size() - end);
    if (end - start + size + suffix.size() > kNameMax) break;
    end += size;
  }
  return target.substr(0, end) + suffix;
}

[[noreturn]] void ThrowCannotCreate(const std::string& name, int error) {
  throw FileError("Cannot create file \"" + name + "\". " + SystemErrorText(error));
}

// Temporary names tried before a taken name counts as an error.
constexpr int kNameAttempts = 100;

}  // namespace

void WriteFileReplacing(const std::string& name, const std::vector<std::string_view>& pieces) {
  static unsigned counter = 0;

  ReplacementFile file;
  for (int attempt = 1;; ++attempt) {
    const int error = CreateReplacement(name, TempNameFor(name, ++counter), file);
    if (error == 0) break;
    if (!IsNameTakenError(error) || attempt >= kNameAttempts) ThrowCannotCreate(name, error);
  }
  // Every way out that does not commit leaves nothing behind.
  struct Discard {
    ReplacementFile& file;
    ~Discard() { DiscardReplacement(file); }
  } discard{file};

  for (const std::string_view piece : pieces)
    if (const int error = WriteReplacement(file, piece.data(), piece.size())) ThrowCannotCreate(name, error);
  if (const int error = FlushReplacement(file)) ThrowCannotCreate(name, error);
  for (int attempt = 1;; ++attempt) {
    const int error = CommitReplacement(file, TempNameFor(name, ++counter), name);
    if (error == 0) return;
    if (!IsNameTakenError(error) || attempt >= kNameAttempts) ThrowCannotCreate(name, error);
  }
}

}  // namespace platform
