// The file classes over the few per-system primitives of file_handle.h.
#include "platform/files.h"

#include <algorithm>
#include <utility>

#include "platform/common/file_handle.h"

namespace halvek::platform {

std::unexpected<Error> native::notRegularAt(const std::string& path) {
  return fail(path + ": не обычный файл");
}

// Works from the deepest folder upward by recursion: for "a/b/c" with only "a" there, the call for
// "a/b/c" first calls itself for "a/b", which finds its parent, and then makes "c". A lookup that
// fails outright ends the walk, and so does something other than a folder in the way.
Result<void> createFolders(const std::string& path, unsigned mode) {
  auto info = fileInfo(path);
  if (!info) return fail(info.error());
  if (info->type == FileType::folder) return {};
  if (info->type != FileType::missing) return native::errorAt(path, native::faults.notFolder);

  if (auto parent = native::parentToMake(path)) {
    if (auto made = createFolders(*parent, mode); !made) return made;
  }
  auto made = native::makeFolder(path, mode);
  // Someone else may have made it in the meantime; that is as good.
  if (!made) {
    // Only a folder found by this second look turns the failure into success; otherwise the error
    // of makeFolder itself is returned, not that of the lookup.
    if (auto again = fileInfo(path); again && again->type == FileType::folder) return {};
  }
  return made;
}

Result<void> createFolder(const std::string& path, unsigned mode) { return native::makeFolder(path, mode); }

Result<bool> removeUnheldTemporary(const std::string& path) { return native::removeUnheld(path); }

namespace {

// Whether the folder lists the path's last element spelled exactly so.
bool listedAsSpelled(const std::string& path) {
  // Both separators count, so the last element is found in either style of path. A path without
  // one names no folder to list and yields false, which sends the rename through the unique name.
  const auto cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return false;
  auto names = listFolder(path.substr(0, cut));
  return names && std::ranges::find(*names, std::string_view(path).substr(cut + 1)) != names->end();
}

}  // namespace

Result<void> renameLetterCase(const std::string& from, const std::string& to) {
  if (auto renamed = renameReplacing(from, to); !renamed) return renamed;
  if (listedAsSpelled(to)) return {};
  // The direct rename succeeded but the listing does not show the new spelling. On a file system
  // that folds case, the old spelling still reaches the file, so from remains usable as the source
  // here.
  auto random = native::randomForName();
  if (!random) return fail(random.error());
  const auto cut = from.find_last_of("/\\");
  // The name in between stays in the same folder: "dir/Readme" goes through "dir/.halvek-case-"
  // and the number. With no separator, cut + 1 wraps to 0, and the name gets no folder in front.
  const std::string between = from.substr(0, cut + 1) + ".halvek-case-" + std::to_string(*random);
  if (auto renamed = renameReplacing(from, between); !renamed) return renamed;
  return renameReplacing(between, to);
}

Result<std::string> readEntireFile(const std::string& path) {
  auto file = InputFile::open(path);
  if (!file) return fail(file.error());
  std::string content;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return fail(n.error());
    // A short read does not end the loop, only a read of 0 does. A file of 150,000 bytes whose
    // reads fill the buffer arrives as 65,536, 65,536 and 18,928, and a fourth read reports the
    // end.
    if (*n == 0) return content;
    content.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

Result<void> writeFileInPlace(const std::string& path, std::string_view content, unsigned mode) {
  bool given = false;
  // The whole content is handed over as one piece, and the second call ends the loop. Empty
  // content still counts as a piece, so the file is opened and replaced all the same.
  return writeFileInPlaceInPieces(
      path,
      [&](std::string& piece) {
        if (given) return false;
        piece.assign(content);
        given = true;
        return true;
      },
      mode);
}

Result<void> writeFileInPlaceInPieces(const std::string& path, const std::function<bool(std::string&)>& next,
                                      unsigned mode) {
  auto file = native::openReplacing(path, mode);
  if (!file) return fail(file.error());
  Result<void> written;
  std::string piece;
  // The order matters: after a failed write next is not asked again, and the piece is emptied
  // before each call because next appends. An empty piece with true does not end the loop; only
  // false does.
  while (written && (piece.clear(), next(piece))) {
    written = native::writeAll(*file, path, {reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
  }
  // Closed whether or not the writes succeeded, as the bare handle has no owner here that would
  // close it later.
  auto closed = native::closeFile(*file, path);
  // A failed write is the first fault; the close error matters only after a good one.
  if (!written) return written;
  return closed;
}

// ---------------------------------------------------------------------------

InputFile::InputFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}

// The source gives up its handle, or both destructors would close the same one, by which time the
// system may have given that number to another file.
InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, noHandle)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Without this check a self-assignment would close the handle and then keep its stale number.
  if (this != &other) {
    if (handle_ != noHandle) native::closeQuietly(handle_);
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, noHandle);
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle_ != noHandle) native::closeQuietly(handle_);
}

// ---------------------------------------------------------------------------

TemporaryFile::TemporaryFile(std::string path, std::intptr_t handle)
    : path_(std::move(path)), handle_(handle) {}

// The source is marked committed as well as stripped of its handles: its destructor still runs
// discard, which would otherwise remove the file that now belongs to the new object.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, InputFile::noHandle)),
      hold_(std::exchange(other.hold_, InputFile::noHandle)),
      committed_(std::exchange(other.committed_, true)),
      unflushed_(other.unflushed_) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is given up first, and removed if it was never committed; after the
    // next lines its path and handles would be lost.
    discard();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, InputFile::noHandle);
    hold_ = std::exchange(other.hold_, InputFile::noHandle);
    committed_ = std::exchange(other.committed_, true);
    unflushed_ = other.unflushed_;
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::discard() noexcept {
  if (handle_ != InputFile::noHandle) native::closeQuietly(std::exchange(handle_, InputFile::noHandle));
  // Removed while still held, so that nobody takes over a file on its way out.
  if (!committed_) native::removeQuietly(path_);
  // Together with the cleared handles this makes a second discard do nothing, so an assignment can
  // call it and the destructor can call it again.
  committed_ = true;
  if (hold_ != InputFile::noHandle) native::closeQuietly(std::exchange(hold_, InputFile::noHandle));
}

// Marking the file committed is what keeps the destructor from removing it. It also means a later
// commitAs on this object is refused.
void TemporaryFile::leave() noexcept {
  if (handle_ != InputFile::noHandle) native::closeQuietly(std::exchange(handle_, InputFile::noHandle));
  if (hold_ != InputFile::noHandle) native::closeQuietly(std::exchange(hold_, InputFile::noHandle));
  committed_ = true;
}

namespace {

// The path of a new file made by the maker under the prefix and a random
// number, drawn again while the name is taken.
Result<std::pair<std::string, native::Handle>> createUnique(
    const std::string& folder, std::string_view prefix,
    Result<std::optional<native::Handle>> (*make)(const std::string& path)) {
  std::string base = native::folderPrefix(folder) + std::string(prefix);
  // An empty result from the maker means the name is taken and a new number is drawn; a real error
  // ends the search at once. The limit keeps the loop finite, and the final error names the prefix
  // with "*" since no single path is to blame.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    auto random = native::randomForName();
    if (!random) return fail(random.error());
    std::string path = base + std::to_string(*random);
    auto created = make(path);
    if (!created) return fail(created.error());
    if (*created) return std::pair{std::move(path), **created};
  }
  return native::errorAt(base + "*", native::faults.nameTaken);
}

}  // namespace

Result<TemporaryFile> TemporaryFile::create(const std::string& folder, std::string_view prefix) {
  auto created = createUnique(folder, prefix, native::createNew);
  if (!created) return fail(created.error());
  return TemporaryFile(std::move(created->first), created->second);
}

Result<TemporaryFile> TemporaryFile::createHeld(const std::string& folder, std::string_view prefix) {
  auto created = createUnique(folder, prefix, native::createHeldNew);
  if (!created) return fail(created.error());
  TemporaryFile file(std::move(created->first), created->second);
  // No duplicate is not an error here: hold_ then stays empty and the file is held through handle_
  // alone.
  file.hold_ = native::duplicate(file.handle_).value_or(InputFile::noHandle);
  return file;
}

Result<std::optional<TemporaryFile>> TemporaryFile::takeOver(const std::string& path) {
  auto opened = native::openHeldExisting(path);
  if (!opened) return fail(opened.error());
  if (!*opened) return std::nullopt;
  TemporaryFile file(path, **opened);
  file.hold_ = native::duplicate(file.handle_).value_or(InputFile::noHandle);
  // The file taken over is not committed, so from here on the destructor removes it like a newly
  // created one. A caller that wants to keep it must call leave or commitAs.
  return std::optional<TemporaryFile>(std::move(file));
}

Result<void> TemporaryFile::empty() {
  if (handle_ == InputFile::noHandle) return native::errorAt(path_, native::faults.notOpen);
  // The bytes counted so far are no longer in the file, so the count towards the next writeback
  // starts over.
  unflushed_ = 0;
  return native::emptyOpenFile(handle_, path_);
}

// One attempt only: where create draws another number for a taken name, here it is an error,
// because the caller chose the path.
Result<TemporaryFile> TemporaryFile::createNamed(const std::string& path) {
  auto created = native::createNew(path);
  if (!created) return fail(created.error());
  if (!*created) return native::errorAt(path, native::faults.nameTaken);
  return TemporaryFile(path, **created);
}

Result<void> TemporaryFile::write(std::span<const std::uint8_t> bytes) {
  if (handle_ == InputFile::noHandle) return native::errorAt(path_, native::faults.notOpen);
  if (auto written = native::writeAll(handle_, path_, bytes); !written) return written;
  // A large file's data goes to the disk while the rest of it arrives, so the
  // flush before the rename waits for its tail only.
  unflushed_ += bytes.size();
  // Writes of 100,000 bytes reach 300,000 with the third, past the 262,144 of writebackEvery. The
  // count then drops to 0, not to the remainder, since the writeback is started for all written so
  // far.
  if (unflushed_ >= writebackEvery) {
    native::startWriteback(handle_);
    unflushed_ = 0;
  }
  return {};
}

Result<void> TemporaryFile::close() {
  if (handle_ == InputFile::noHandle) return {};
  // The handle leaves the object before anything can fail, so neither a second close nor the
  // destructor closes it again.
  const native::Handle handle = std::exchange(handle_, InputFile::noHandle);
  // Durable before anything may vouch for it: the rename into place, the
  // sync index. Many files at once go through a DurableGroup instead.
  if (auto flushed = native::flushData(handle, path_); !flushed) {
    // Closed quietly so that the flush's error is the one the caller sees.
    native::closeQuietly(handle);
    return flushed;
  }
  return native::closeFile(handle, path_);
}

// Leaves hold_ and committed_ alone: the file stays held and is still removed if it is never
// renamed.
Result<void> TemporaryFile::closeUnflushed() {
  if (handle_ == InputFile::noHandle) return {};
  return native::closeFile(std::exchange(handle_, InputFile::noHandle), path_);
}

Result<void> TemporaryFile::commitAs(const std::string& target) {
  if (committed_) return native::errorAt(path_, native::faults.gone);
  // For a file already closed, by close or through a DurableGroup, this does nothing, so there is
  // no second flush. The flush must come before the rename, or a crash could leave the target's
  // name on data that never reached the disk.
  if (auto closed = close(); !closed) return closed;
  if (auto renamed = renameReplacing(path_, target); !renamed) return renamed;
  // Set only after the rename: a failure above leaves the file uncommitted and its destructor
  // removes it. The hold goes last, so nobody can take the file over under its temporary name.
  committed_ = true;
  if (hold_ != InputFile::noHandle) native::closeQuietly(std::exchange(hold_, InputFile::noHandle));
  return {};
}

// ---------------------------------------------------------------------------

DurableGroup::~DurableGroup() {
  for (const Volume& volume : volumes_) native::closeQuietly(volume.handle);
}

// Keeps one duplicated handle for each device, taken from the first file closed on it: two files
// on one device and a third on another make two entries. The volume is noted before the file is
// closed, so a flush that begins after this call returns covers it.
Result<void> DurableGroup::close(TemporaryFile& file) {
  if (file.handle_ == InputFile::noHandle) return {};
  const auto device = native::volumeOf(file.handle_);
  if (!device) return file.close();
  {
    // The lookup and the insertion share one lock, or two threads could both add the same device.
    std::lock_guard lock(mutex_);
    const bool known = std::ranges::any_of(volumes_, [&](const Volume& v) { return v.device == *device; });
    if (!known) {
      // Without a handle of its own the file is flushed alone, as any other.
      const auto handle = native::duplicate(file.handle_);
      if (!handle) return file.close();
      const auto cut = file.path_.find_last_of("/\\");
      volumes_.push_back({*device, *handle, cut == std::string::npos ? file.path_ : file.path_.substr(0, cut)});
    }
  }
  return file.closeUnflushed();
}

Result<void> DurableGroup::flush() {
  std::vector<std::pair<native::Handle, std::string>> volumes;
  {
    // Closes go on while the flush waits for the disk.
    std::lock_guard lock(mutex_);
    // The copied handles stay valid without the lock because entries are only added until the
    // destructor closes them; the group must therefore outlive any running flush.
    for (const Volume& v : volumes_) volumes.emplace_back(v.handle, v.folder);
  }
  for (const auto& [handle, folder] : volumes) {
    // The first failure ends the call, and volumes after it are not flushed by it. A group with no
    // volumes succeeds at once.
    if (auto flushed = native::flushVolume(handle, folder); !flushed) return flushed;
  }
  return {};
}

// ---------------------------------------------------------------------------

PositionalFile::PositionalFile(std::string path, std::intptr_t handle, std::uint64_t size)
    : path_(std::move(path)), handle_(handle), size_(size) {}

PositionalFile::PositionalFile(PositionalFile&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, InputFile::noHandle)),
      size_(other.size_) {}

PositionalFile& PositionalFile::operator=(PositionalFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != InputFile::noHandle) native::closeQuietly(handle_);
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, InputFile::noHandle);
    size_ = other.size_;
  }
  return *this;
}

PositionalFile::~PositionalFile() {
  if (handle_ != InputFile::noHandle) native::closeQuietly(handle_);
}

Result<PositionalFile> PositionalFile::open(const std::string& path) {
  auto opened = native::openForPositions(path);
  if (!opened) return fail(opened.error());
  return PositionalFile(path, opened->handle, opened->size);
}

// Repeats partial reads until the buffer is full or the file ends: 100 bytes asked at offset 950
// of a 1,000-byte file give 50. Progress is kept in a local count, so calls in several threads do
// not disturb each other. An error part way returns no count.
Result<std::size_t> PositionalFile::readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    auto n = native::readSomeAt(handle_, path_, offset + filled, buffer.subspan(filled));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

// ---------------------------------------------------------------------------

NewFile::NewFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, InputFile::noHandle)) {}

// The file held so far is closed but stays on the disk, unlike in a TemporaryFile's assignment.
NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != InputFile::noHandle) native::closeQuietly(handle_);
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, InputFile::noHandle);
  }
  return *this;
}

NewFile::~NewFile() {
  if (handle_ != InputFile::noHandle) native::closeQuietly(handle_);
}

Result<NewFile> NewFile::create(const std::string& path, unsigned mode) {
  auto handle = native::createExclusive(path, mode);
  if (!handle) return fail(handle.error());
  return NewFile(path, *handle);
}

// After close, or on an object moved from, writing is an error, while closing again is not.
Result<void> NewFile::write(std::span<const std::uint8_t> bytes) {
  if (handle_ == InputFile::noHandle) return native::errorAt(path_, native::faults.notOpen);
  return native::writeAll(handle_, path_, bytes);
}

Result<void> NewFile::close() {
  if (handle_ == InputFile::noHandle) return {};
  return native::closeFile(std::exchange(handle_, InputFile::noHandle), path_);
}

}  // namespace halvek::platform
