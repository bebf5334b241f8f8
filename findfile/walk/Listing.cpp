#include "findfile/walk/Listing.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "platform/Heap.h"

namespace walk {

using platform::FolderEntry;
using platform::FolderStatus;

namespace {

// The first blocks of a folder are small, as most folders hold few entries;
// each next block doubles, up to the system's block of pages, so that a
// folder of n entries takes about log n blocks and never wastes more than
// one block's worth.
constexpr size_t kFirstItemBlockBytes = size_t(1) << 10;
constexpr size_t kFirstTextBlockBytes = 256;

// Room for one more element, made before anything of the listing changes
// (so that a shortage leaves it as it was), growing by doubling: a folder of
// n subfolders costs its records O(n) copies, not one copy of all of them
// per subfolder. Most folders hold a few subfolders and fill a few blocks.
constexpr size_t kFirstRoom = 4;
template <class T>
void MakeRoomForOne(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(v.empty() ? kFirstRoom : 2 * v.capacity());
}

}  // namespace

// One entry, apart from its texts, which lie in the text blocks in the
// entries' order: the name, then the system's own spelling.
struct Listing::Item {
  platform::EntryFacts facts;
  const char* text;
  uint32_t nameLength, systemLength;
  int32_t error;  // the system's error of an entry that cannot be read
  bool failed;
};

Listing::Block Listing::NewBlock(size_t bytes) {
  if (bytes >= platform::kPageBlockBytes) {
    void* pages = platform::TakePages(bytes);
    if (!pages) throw std::bad_alloc();
    return Block{static_cast<char*>(pages), bytes, true};
  }
  return Block{new char[bytes], bytes, false};
}

void Listing::FreeBlock(Block& block) noexcept {
  if (!block.memory) return;
  if (block.pages)
    platform::FreePages(block.memory, block.bytes);
  else
    delete[] block.memory;
  block.memory = nullptr;
}

Listing::~Listing() {
  for (Block& b : items_) FreeBlock(b);
  for (Block& b : texts_) FreeBlock(b);
}

char* Listing::TextRoom(size_t length) {
  if (texts_.empty() || texts_.back().bytes - textUsed_ < length) {
    const size_t grown =
        texts_.empty() ? kFirstTextBlockBytes : std::min(texts_.back().bytes * 2, platform::kPageBlockBytes);
    MakeRoomForOne(texts_);
    MakeRoomForOne(textFirst_);
    texts_.push_back(NewBlock(std::max(grown, length)));
    textFirst_.push_back(added_);
    textUsed_ = 0;
  }
  return texts_.back().memory + textUsed_;
}

void Listing::Add(const FolderEntry& entry, const FolderStatus& status) {
  const bool failed = status.kind == FolderStatus::kEntryFailed;
  const bool subfolder = !failed && entry.IsDirectory();
  if (subfolder) MakeRoomForOne(subfolders_);
  if (items_.empty() || (itemsInLast_ + 1) * sizeof(Item) > items_.back().bytes) {
    const size_t grown =
        items_.empty() ? kFirstItemBlockBytes : std::min(items_.back().bytes * 2, platform::kPageBlockBytes);
    MakeRoomForOne(items_);
    items_.push_back(NewBlock(grown));
    itemsInLast_ = 0;
  }
  const size_t length = entry.name.size() + entry.systemName.size();
  char* text = TextRoom(length);
  std::memcpy(text, entry.name.data(), entry.name.size());
  std::memcpy(text + entry.name.size(), entry.systemName.data(), entry.systemName.size());
  textUsed_ += length;
  Item* item = ::new (items_.back().memory + itemsInLast_ * sizeof(Item)) Item;
  ++itemsInLast_;
  item->facts = entry;
  item->text = text;
  item->nameLength = uint32_t(entry.name.size());
  item->systemLength = uint32_t(entry.systemName.size());
  item->error = failed ? status.error : 0;
  item->failed = failed;
  if (subfolder) subfolders_.push_back(SubfolderRef{item, added_});
  ++added_;
  bytes_ += sizeof(Item) + length + (subfolder ? sizeof(SubfolderRef) : 0);
}

bool Listing::Next(FolderEntry& entry, FolderStatus& status, size_t& index) {
  if (taken_ == added_) return false;
  if ((takenInBlock_ + 1) * sizeof(Item) > items_[takeBlock_].bytes) {
    FreeBlock(items_[takeBlock_++]);
    takenInBlock_ = 0;
  }
  // A text block whose entries have all been handed out goes too.
  while (textsFreed_ + 1 < texts_.size() && textFirst_[textsFreed_ + 1] <= taken_) FreeBlock(texts_[textsFreed_++]);
  const Item& item = *reinterpret_cast<const Item*>(items_[takeBlock_].memory + takenInBlock_ * sizeof(Item));
  ++takenInBlock_;
  static_cast<platform::EntryFacts&>(entry) = item.facts;
  entry.name.assign(item.text, item.nameLength);
  entry.systemName.assign(item.text + item.nameLength, item.systemLength);
  status = item.failed ? FolderStatus{FolderStatus::kEntryFailed, item.error} : FolderStatus{};
  index = taken_++;
  const bool subfolder = !item.failed && item.facts.IsDirectory();
  bytes_ -= sizeof(Item) + item.nameLength + item.systemLength + (subfolder ? sizeof(SubfolderRef) : 0);
  if (taken_ == added_) {
    // All handed out: nothing of it is needed any more.
    for (Block& b : items_) FreeBlock(b);
    for (Block& b : texts_) FreeBlock(b);
  }
  return true;
}

void Listing::Subfolder(size_t i, FolderEntry& entry) const {
  const SubfolderRef& ref = subfolders_[i];
  assert(ref.index >= taken_);
  const Item& item = *ref.item;
  static_cast<platform::EntryFacts&>(entry) = item.facts;
  entry.name.assign(item.text, item.nameLength);
  entry.systemName.assign(item.text + item.nameLength, item.systemLength);
}

}  // namespace walk
