// The replacement of a file, the same on every system: a new file in the same
// folder, written, flushed and renamed over the old one, over the primitives
// of each seam; and when a file is written in place instead (FileReplacing.h).
#include "platform/FileReplacing.h"

#include <chrono>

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

// The data to write, the pieces one after the other, written in slices
// that end at multiples of their size in the file, and one that begins
// within a page of kPageSize at the end of that page (so that each is one
// request where a share takes that much at once, as the systems cut writes
// at pages): between two of them a stop request is looked at, so that a
// slow write (a share answering each request late) or one that waits for a
// reader cannot keep a stop waiting long. A slice is kWriteSlice bytes at
// first; a regular file's slices double, up to kLargestWriteSlice, while
// each is written within kQuickSlice, and are kWriteSlice again after one
// that was not: storage that takes writes at once takes the list in fewer,
// larger requests (a local disk: 28 MiB in 3 ms less), and storage that
// answers each request late keeps the smallest slices.
constexpr size_t kWriteSlice = 32 * 1024;
constexpr size_t kLargestWriteSlice = size_t(1) << 20;
constexpr auto kQuickSlice = std::chrono::microseconds(1000);
constexpr size_t kPageSize = 4096;
// A regular file's data is handed to the storage as it is written, each
// time this much more lies written: the storage works while the rest is
// still being copied, and the flush at the end waits for the last part
// alone instead of the whole (a list of 28 MiB on a local disk: 7.5 ms of
// flush down to 1 ms, 4 ms less in all). Large enough that each hand-over
// is one large request.
constexpr uint64_t kWriteBackRange = uint64_t(4) << 20;

class Data {
 public:
  explicit Data(const std::vector<std::string_view>& pieces) : pieces_(pieces) {
    for (const std::string_view piece : pieces) size_ += piece.size();
  }
  uint64_t Size() const { return size_; }
  // Writes bytes [from, to) to `file`, slice by slice: 0 or the error;
  // kStoppedError when `stoppable` and a stop request came before a slice.
  // A regular file (`regular`) has slices that grow, and is handed to the
  // storage range by range.
  int Write(ReplacementFile& file, uint64_t from, uint64_t to, bool stoppable, bool regular) const {
    using Clock = std::chrono::steady_clock;
    uint64_t at = 0, handed = from;
    size_t slice = kWriteSlice;
    for (const std::string_view piece : pieces_) {
      const uint64_t end = at + piece.size();
      uint64_t begin = from > at ? from : at;
      const uint64_t stop = to < end ? to : end;
      while (begin < stop) {
        if (stoppable && StopRequestedNow()) return kStoppedError;
        const uint64_t toBoundary =
            begin % kPageSize != 0 ? kPageSize - begin % kPageSize : slice - begin % slice;
        const size_t n = size_t(stop - begin < toBoundary ? stop - begin : toBoundary);
        const Clock::time_point began = regular ? Clock::now() : Clock::time_point();
        if (const int error = WriteReplacement(file, piece.data() + (begin - at), n)) return error;
        begin += n;
        if (!regular) continue;
        if (Clock::now() - began > kQuickSlice)
          slice = kWriteSlice;
        else if (n == slice && slice < kLargestWriteSlice)
          slice *= 2;
        if (begin - handed >= kWriteBackRange) {
          StartWriteBack(file, handed, begin - handed);
          handed = begin;
        }
      }
      at = end;
      if (at >= to) break;
    }
    return 0;
  }

 private:
  const std::vector<std::string_view>& pieces_;
  uint64_t size_ = 0;
};

[[noreturn]] void ThrowStopped() { throw ReplacementStopped("Stopped on request"); }

// Fails the save with `error`: the stop's own exception for a stop.
[[noreturn]] void ThrowFailed(const std::string& name, int error) {
  if (error == kStoppedError) ThrowStopped();
  ThrowCannotCreate(name, error);
}

// Writes a regular file in place so that every failure the program can
// foresee leaves the old data as it was: the part beyond the old end is
// written first and flushed (the room the new data needs is then taken;
// on a failure, or a stop, the file is cut back to its old length), and
// only then is the old data overwritten, from the start. From the first
// byte of the old data overwritten the write is finished whatever comes (a
// half-written file would be worse than a late stop): a failure of the
// storage itself, a kill or a power loss midway are what remains.
void WriteInPlace(const std::string& name, ReplacementFile& file, const Data& data) {
  uint64_t oldSize = 0;
  if (const int error = SizeInPlace(file, oldSize)) ThrowFailed(name, error);
  const uint64_t newSize = data.Size();
  const auto undo = [&](int error) {
    (void)TruncateInPlace(file, oldSize);
    ThrowFailed(name, error);
  };
  if (newSize > oldSize) {
    if (const int error = SeekInPlace(file, oldSize)) ThrowFailed(name, error);
    if (const int error = data.Write(file, oldSize, newSize, true, true)) undo(error);
    if (const int error = FlushReplacement(file)) undo(error);
  }
  // The last look at a stop request: until here the old data is whole.
  if (StopRequestedNow()) undo(kStoppedError);
  if (const int error = SeekInPlace(file, 0)) ThrowFailed(name, error);
  if (const int error = data.Write(file, 0, newSize < oldSize ? newSize : oldSize, false, true))
    ThrowFailed(name, error);
  if (newSize < oldSize)
    if (const int error = TruncateInPlace(file, newSize)) ThrowFailed(name, error);
  if (const int error = FlushReplacement(file)) ThrowFailed(name, error);
}

}  // namespace

void WriteFileReplacing(const std::string& name, const std::vector<std::string_view>& pieces) {
  static unsigned counter = 0;
  const Data data(pieces);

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
  // What this user may not write stays as it is, as a redirection would
  // leave it.
  if (facts.kind != FileKind::kNone && !facts.writable) ThrowCannotCreate(name, kNotWritableError);
  // A file with more names is written in place only where no other user
  // can have made the name: elsewhere it may be a link to any file of this
  // user's, which the list must not overwrite.
  const bool mayWriteInPlace = regular && (facts.links <= 1 || !facts.othersMayCreate);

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
    // the list. A device or FIFO has nothing to make durable, and nothing
    // of an old list to keep: a stop ends the write wherever it is.
    if (const int error = openInPlace()) {
      if (facts.kind == FileKind::kFifo && error == kNoReaderError)
        ThrowCannotCreate(name, ProgramText(kFifoWithoutReader));
      ThrowCannotCreate(name, error);
    }
    if (const int error = data.Write(file, 0, data.Size(), true, false)) ThrowFailed(name, error);
  } else if (mayWriteInPlace && facts.links > 1 && facts.ownedByUser && openInPlace() == 0) {
    // Replaced, the file would lose its other names: every name shows the
    // new data only when it is written in place. Another user's is
    // replaced, whose other names are not this user's to write.
    WriteInPlace(name, file, data);
  } else if (const int error = CreateNew(target, file, counter)) {
    // A folder closed to new files: the file itself may still be writable.
    if (!mayWriteInPlace || !IsNoNewFileError(error) || openInPlace() != 0) ThrowCannotCreate(name, error);
    WriteInPlace(name, file, data);
  } else {
    if (const int error = data.Write(file, 0, data.Size(), true, true)) ThrowFailed(name, error);
    if (const int error = FlushReplacement(file)) ThrowFailed(name, error);
    // The last look at a stop request: until here nothing has changed,
    // from here on the new data goes in place.
    if (StopRequestedNow()) ThrowStopped();
    for (int attempt = 1;; ++attempt) {
      const int error = CommitReplacement(file, TempNameFor(target, ++counter), target);
      if (error == 0) break;
      if (!IsNameTakenError(error) || attempt >= kNameAttempts) ThrowFailed(name, error);
    }
    return;
  }
  if (const int error = CloseInPlace(file)) ThrowCannotCreate(name, error);
}

}  // namespace platform
