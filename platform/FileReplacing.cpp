// The replacement of a file, the same on every system: a new file in the same
// folder, written, flushed and renamed over the old one, over the primitives
// of each seam; and when a file is written in place instead (FileReplacing.h).
#include "platform/FileReplacing.h"

#include "platform/Desktop.h"
#include "platform/Folder.h"
#include "platform/ProgramTexts.h"
#include "platform/Text.h"
#include "platform/detail/FileReplacingSystem.h"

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

[[noreturn]] void ThrowCannotCreate(const std::string& name, const std::string& why) {
  throw FileError(ProgramText(kCannotCreateFile, {name, why}));
}

[[noreturn]] void ThrowCannotCreate(const std::string& name, int error) {
  ThrowCannotCreate(name, error == kChangedMeanwhileError ? ProgramText(kChangedDuringSave)
                                                          : SystemErrorText(error));
}

// Temporary names tried before a taken name counts as an error.
constexpr int kNameAttempts = 100;

// Links followed before a chain counts as a loop (as the systems do).
constexpr int kMaxLinks = 40;

// The file `name` stands for, the end of its chain of symbolic links, and
// what that is. A link planted in a shared folder by someone who owns
// neither it nor the folder is not followed, as the kernel's protected
// links would refuse it: it would lead this user's data into a file the
// planter chose.
std::string FollowLinks(const std::string& name, FileFacts& facts) {
  std::string path = name;
  for (int hops = 0;; ++hops) {
    LinkFacts link;
    if (const int error = ReadSymbolicLink(path, link)) ThrowCannotCreate(name, error);
    if (!link.isLink) break;
    if (link.othersInSharedFolder)
      ThrowCannotCreate(name, ProgramText(kForeignLink));
    if (hops == kMaxLinks) ThrowCannotCreate(name, kTooManyLinksError);
    // A relative text names a file from the link's own folder.
    path = link.relative ? path.substr(0, TargetNameStart(path)) + link.text : std::move(link.text);
  }
  // What cannot be looked at may be anything: it is not replaced.
  if (const int error = InspectFile(path, facts)) ThrowCannotCreate(name, error);
  return path;
}

// A new file for replacing `target`, under the next free temporary name;
// 0 or the error.
int CreateNew(const std::string& target, ReplacementFile& file, unsigned& counter) {
  for (int attempt = 1;; ++attempt) {
    const int error = CreateReplacement(target, TempNameFor(target, ++counter), file);
    if (error == 0 || !IsNameTakenError(error) || attempt >= kNameAttempts) return error;
  }
}

}  // namespace

void WriteFileReplacing(const std::string& name, const std::vector<std::string_view>& pieces) {
  static unsigned counter = 0;

  FileFacts facts;
  const std::string target = FollowLinks(name, facts);
  // Only a regular file is replaced; what else may be written is written
  // into, as a shell redirection would, and the rest is refused.
  const bool regular = facts.kind == FileKind::kRegular;
  const bool writeInto = facts.kind == FileKind::kCharDevice || facts.kind == FileKind::kFifo;
  if (facts.kind != FileKind::kNone && !regular && !writeInto)
    ThrowCannotCreate(name, ProgramText(kNotRegularFile));
  // Another user's file in a shared folder is theirs to keep: written into,
  // it would hand them the list; replaced, it would take their file.
  if ((regular || facts.kind == FileKind::kFifo) && facts.othersInSharedFolder)
    ThrowCannotCreate(name, ProgramText(kOwnedByAnotherUser));

  // The file is either a new one that replaces the old (inPlace false) or
  // the old one itself. Every way out that does not complete leaves nothing
  // of a new file behind and closes the old one.
  ReplacementFile file;
  bool inPlace = false;
  struct Release {
    ReplacementFile& file;
    const bool& inPlace;
    ~Release() {
      if (inPlace)
        CloseInPlace(file);
      else
        DiscardReplacement(file);
    }
  } release{file, inPlace};

  // A device or FIFO has nothing to make durable.
  const auto write = [&] {
    for (const std::string_view piece : pieces)
      if (const int error = WriteReplacement(file, piece.data(), piece.size())) ThrowCannotCreate(name, error);
    if (!regular) return;
    if (const int error = FlushReplacement(file)) ThrowCannotCreate(name, error);
  };
  // Opened through `name` to be written in place: 0 or the error; one that
  // is no longer the file looked at refuses the save.
  const auto openInPlace = [&] {
    const int error = OpenInPlace(name, facts, file);
    if (error == kChangedMeanwhileError) ThrowCannotCreate(name, error);
    inPlace = error == 0;
    return error;
  };

  if (writeInto) {
    // A FIFO is never waited for: without a reader there is no one to take
    // the list.
    if (const int error = openInPlace()) {
      if (facts.kind == FileKind::kFifo && error == kNoReaderError)
        ThrowCannotCreate(name, ProgramText(kFifoWithoutReader));
      ThrowCannotCreate(name, error);
    }
  } else if (regular && facts.links > 1 && facts.ownedByUser && openInPlace() == 0) {
    // Replaced, the file would lose its other names: every name shows the
    // new data only when it is written in place. One that may not be
    // written is replaced like any other, as before; so is another user's,
    // whose other names are not this user's to write.
  } else if (const int error = CreateNew(target, file, counter)) {
    // A folder closed to new files: the file itself may still be writable.
    if (!regular || !IsNoNewFileError(error) || openInPlace() != 0) ThrowCannotCreate(name, error);
  } else {
    write();
  }

  // The one look at a stop request of a save: until here nothing has
  // changed, from here on the new data goes in place.
  if (StopRequestedNow()) throw ReplacementStopped("Stopped on request");

  if (inPlace) {
    if (regular)
      if (const int error = TruncateInPlace(file)) ThrowCannotCreate(name, error);
    write();
    if (const int error = CloseInPlace(file)) ThrowCannotCreate(name, error);
    return;
  }
  for (int attempt = 1;; ++attempt) {
    const int error = CommitReplacement(file, TempNameFor(target, ++counter), target);
    if (error == 0) return;
    if (!IsNameTakenError(error) || attempt >= kNameAttempts) ThrowCannotCreate(name, error);
  }
}

}  // namespace platform
