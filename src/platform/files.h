// The file system, thinly: each call maps to one or a few system calls. Paths
// are UTF-8 text here and become the system's own form only at the call; errors
// carry the path and the system's own error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.h"
#include "base/result.h"

namespace halvek::platform {

enum class FileType { missing, regular, folder, link, other };

struct FileInfo {
  FileType type = FileType::missing;
  std::int64_t size = 0;  // meaningful for regular files only
  // Nanoseconds since 1970-01-01 00:00:00 UTC, at the resolution the file
  // system keeps (100 ns on Windows).
  std::int64_t modifiedNanoseconds = 0;
};

// What is at the path, following a final link. Nothing there (also a missing
// parent) is type missing with no error; an error means the lookup itself failed.
Result<FileInfo> fileInfo(const std::string& path);
// The same without following a final link: a link is reported as type link.
Result<FileInfo> linkInfo(const std::string& path);

// Creates the folder and every missing parent, each with the mode (ignored on
// Windows). A folder that is already there is fine; a file in the way is not.
Result<void> createFolders(const std::string& path, unsigned mode = 0700);

// Sets a file's modification time (nanoseconds since the Unix epoch, kept at
// the file system's resolution).
Result<void> setModifiedTime(const std::string& path, std::int64_t nanoseconds);

// Renames, replacing a file already at the target.
Result<void> renameReplacing(const std::string& from, const std::string& to);

// Renames a file or folder to another spelling of its name in letter case
// alone, in the same folder. Where the file system folds case a direct rename
// may leave the old spelling (wine takes the new name for the file itself),
// so the folder's listing decides, and the rename goes through a unique name
// of its own when it must.
Result<void> renameLetterCase(const std::string& from, const std::string& to);

// Removes one file: true when it was removed, false when nothing was there.
Result<bool> removeFile(const std::string& path);

// The names in a folder, without "." and "..", in no particular order.
Result<std::vector<std::string>> listFolder(const std::string& path);

// Reads a small file whole.
// Anything but a regular file (a folder, a pipe) is an error, found without
// blocking on it.
Result<std::string> readEntireFile(const std::string& path);

// Writes a small file in place, replacing its content; the mode applies when
// the file is created (ignored on Windows).
// Never through a link, and never blocking: a link (a reparse point on
// Windows) or any other non-regular file there is removed and a new regular
// file made instead.
Result<void> writeFileInPlace(const std::string& path, std::string_view content,
                              unsigned mode = 0600);
// The same for content too big to hold whole: next appends the following
// piece to its (emptied) buffer and returns false once nothing is left; each
// piece is written as it comes.
Result<void> writeFileInPlaceInPieces(const std::string& path, const std::function<bool(std::string&)>& next,
                                      unsigned mode = 0600);

// A file opened for reading; closed when the object goes.
class InputFile final : public base::ByteReader {
 public:
  // Only a regular file; anything else is refused without blocking on it.
  static Result<InputFile> open(const std::string& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  ~InputFile() override;

  // Fills at most the buffer; 0 means the end of the file.
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;

  // The system's handle: a file descriptor, or a HANDLE on Windows; -1 when
  // there is none (INVALID_HANDLE_VALUE is -1 as well).
  static constexpr std::intptr_t noHandle = -1;

 private:
  InputFile(std::string path, std::intptr_t handle);
  std::string path_;
  std::intptr_t handle_ = noHandle;
};

class DurableGroup;

// A new, empty file with a unique name in a given folder, to be written and
// then put in place with one rename. Until commitAs succeeds it belongs to its
// owner alone: the destructor removes it.
class TemporaryFile {
 public:
  // Name: the prefix followed by random digits; never an existing file's.
  // Created with mode 0600 (ignored on Windows).
  static Result<TemporaryFile> create(const std::string& folder, std::string_view prefix);
  // The same at exactly this path, whose name the caller made unique; an
  // error when anything is there already.
  static Result<TemporaryFile> createNamed(const std::string& path);
  // As create, and held from its creation until it is renamed or removed
  // (Windows: while it is open), so that another process's takeOver and
  // removeUnheldTemporary leave it alone.
  static Result<TemporaryFile> createHeld(const std::string& folder, std::string_view prefix);
  // A file of that kind left behind by a process that is gone: held now and
  // open for writing at its end. Nothing when another process holds it, when
  // it is gone, or when it is not a regular file (a link is never followed).
  static Result<std::optional<TemporaryFile>> takeOver(const std::string& path);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  ~TemporaryFile();

  const std::string& path() const { return path_; }

  // Writes all of the bytes.
  Result<void> write(std::span<const std::uint8_t> bytes);
  // Empties the open file; the next write goes to its start.
  Result<void> empty();
  // Closes the file and leaves it where it is, for a later run to take over.
  void leave() noexcept;
  // Flushes the file's data to the disk and closes it, reporting the system's
  // error: the last chance to learn that written data did not reach the disk.
  // Closing twice is harmless.
  Result<void> close();
  // Changes the permission mode (does nothing on Windows).
  Result<void> setMode(unsigned mode);
  // Closes the file if still open and renames it over the target, replacing a
  // file there. After success the file is the target's and no longer removed.
  Result<void> commitAs(const std::string& target);

 private:
  friend class DurableGroup;
  TemporaryFile(std::string path, std::intptr_t handle);
  void discard() noexcept;
  // Closes without the flush, which a durable group makes for it.
  Result<void> closeUnflushed();

  static constexpr std::uint64_t writebackEvery = 256 * 1024;

  std::string path_;
  std::intptr_t handle_ = InputFile::noHandle;
  // A second descriptor of a held file that keeps its lock after the close,
  // until the rename or the removal; none on Windows.
  std::intptr_t hold_ = InputFile::noHandle;
  bool committed_ = false;
  std::uint64_t unflushed_ = 0;  // written since the last writeback began
};

// Temporary files made durable many at a time before any of them is put in
// place: thousands of small files cost one flush each far more than their
// download. On Linux a flush is one syncfs per file system the files are on;
// Windows has no such call for an ordinary user, so there each file is
// flushed as it closes. Safe for use from several threads.
class DurableGroup {
 public:
  DurableGroup() = default;
  DurableGroup(const DurableGroup&) = delete;
  DurableGroup& operator=(const DurableGroup&) = delete;
  ~DurableGroup();

  // Closes the file; its data and size reach the disk by the next flush at
  // the latest. The error is the close's (or, where the file is flushed now,
  // the flush's).
  Result<void> close(TemporaryFile& file);
  // Every file closed through the group before the call is on the disk: only
  // then may one be renamed into place. An error means a write-back failed on
  // a file system the files are on, perhaps for another file than these.
  Result<void> flush();

 private:
  struct Volume {
    std::uint64_t device;
    std::intptr_t handle;  // opened with the first file on it, so that its write-back errors count
    std::string folder;    // for the error text
  };
  std::mutex mutex_;
  std::vector<Volume> volumes_;
};

// A file opened for reading at chosen positions, by several threads at once:
// no read moves a shared position. Closed when the object goes.
class PositionalFile {
 public:
  // Only a regular file; anything else is refused without blocking on it.
  static Result<PositionalFile> open(const std::string& path);

  PositionalFile(PositionalFile&& other) noexcept;
  PositionalFile& operator=(PositionalFile&& other) noexcept;
  ~PositionalFile();

  const std::string& path() const { return path_; }
  // The size when the file was opened.
  std::uint64_t size() const { return size_; }

  // Fills the buffer from the offset on; fewer bytes only where the file ends.
  Result<std::size_t> readAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const;

 private:
  PositionalFile(std::string path, std::intptr_t handle, std::uint64_t size);
  std::string path_;
  std::intptr_t handle_ = InputFile::noHandle;
  std::uint64_t size_ = 0;
};

// A file made new for writing: its creation fails if anything of that name is
// there already (a file, a folder, a link, even a dangling one), so nothing is
// ever replaced or written through. Mode applies at creation (ignored on
// Windows). Not flushed to the disk: for files whose folder is thrown away
// anyway if the process stops. The destructor closes it and leaves it there.
class NewFile {
 public:
  static Result<NewFile> create(const std::string& path, unsigned mode = 0600);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  ~NewFile();

  const std::string& path() const { return path_; }

  // Writes all of the bytes.
  Result<void> write(std::span<const std::uint8_t> bytes);
  // Closes it, reporting the system's error; closing twice is harmless.
  Result<void> close();

 private:
  NewFile(std::string path, std::intptr_t handle);
  std::string path_;
  std::intptr_t handle_ = InputFile::noHandle;
};

// The digest text of a file's content. An error when the file cannot be
// opened or a read fails part way.
// Only a regular file is read: anything else is an error.
Result<std::string> sum(const std::string& path);

// True when what is at the path (a final link itself, not what it leads to)
// belongs to the running user (the effective uid); an error when nothing is
// there or the lookup fails. Always true on Windows, where access lists rather
// than an owner decide who may replace a file.
Result<bool> ownedByThisUser(const std::string& path);
// The same for what a final link leads to: the link followed to its end.
Result<bool> targetOwnedByThisUser(const std::string& path);

// Removes a regular file that no process holds as a held temporary file
// (TemporaryFile::createHeld): true when it was removed; false when it is
// held, gone, or not a regular file. A link is never followed.
Result<bool> removeUnheldTemporary(const std::string& path);

// Makes one new folder whose parent is there, with the mode (ignored on
// Windows): an error when anything is at the path already.
Result<void> createFolder(const std::string& path, unsigned mode = 0700);

// Removes what is at the path, a folder with everything in it. Each name is
// looked up in its folder as already opened, never through a link (a reparse
// point on Windows): a link anywhere in the tree, the path itself included,
// is removed as the link it is, even one swapped in while the removal runs.
// Nothing there is fine. Removal goes on past a failure; the first one is
// reported.
Result<void> removeTree(const std::string& path);

// An error unless the folder at the path (a final link followed) belongs to
// the running user and nobody else may write to it: where others may add or
// rename names, what one made there can be swapped under one's feet. Always
// fine on Windows, where the per-user folders are the user's by their access
// lists.
Result<void> requirePrivateFolder(const std::string& path);

}  // namespace halvek::platform
