// What the file classes of files.h need from each system, over the handle
// value they keep (a descriptor, or a HANDLE on Windows). The logic on top of
// these is the same everywhere and lives in common/files.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace halvek::platform::native {

using Handle = std::intptr_t;

// The system's error codes for what the shared logic itself finds wrong, so
// that it words them as the system would.
struct FaultCodes {
  unsigned long nameTaken;  // no free name left for a new file
  unsigned long gone;       // the file is no longer there to act on
  unsigned long notOpen;    // the file is closed already
  unsigned long notFolder;  // something other than a folder is in the way
};
extern const FaultCodes faults;
// The path and the system's text for the code.
std::unexpected<Error> errorAt(const std::string& path, unsigned long code);
// The path of something that is read or written only as a regular file and is
// something else (a folder, a pipe, a device).
std::unexpected<Error> notRegularAt(const std::string& path);

// For a file given up on, where an error would tell nobody anything.
void closeQuietly(Handle handle) noexcept;
void removeQuietly(const std::string& path) noexcept;

// The close error is reported: the last chance to learn that written data did
// not reach the disk.
Result<void> closeFile(Handle handle, const std::string& path);
Result<void> writeAll(Handle handle, const std::string& path, std::span<const std::uint8_t> bytes);
// The file's data on the disk (fdatasync, FlushFileBuffers).
Result<void> flushData(Handle handle, const std::string& path);
// Starts writing the file's data to the disk without waiting for it, so that
// the flush at its end finds most of it there already (Linux); nothing where
// the system has no such call. Only a hint: it reports nothing.
void startWriteback(Handle handle) noexcept;

// For a durable group: the file system an open file is on, where the system
// can flush one whole (nothing on Windows: each file is flushed itself).
std::optional<std::uint64_t> volumeOf(Handle file) noexcept;
// A second handle on the same open file, kept to flush its file system.
std::optional<Handle> duplicate(Handle file) noexcept;
// Everything written to the file system of the handle on the disk (syncfs),
// with any write-back error there since the handle was opened.
Result<void> flushVolume(Handle volume, const std::string& folder);

// The parent folder to make first, if there is one that can be made (a root
// or a drive cannot).
std::optional<std::string> parentToMake(const std::string& path);
// Makes one folder whose parent is there (the mode is ignored on Windows).
Result<void> makeFolder(const std::string& path, unsigned mode);

// The file at the path open for writing, emptied or made with the mode
// (ignored on Windows). Never through a link and never blocking: a regular
// file there is emptied in place; a link or anything else that is not a
// folder is removed and a new regular file made in its place.
Result<Handle> openReplacing(const std::string& path, unsigned mode);

// The folder ready for a name to be put after it: empty stays empty.
std::string folderPrefix(const std::string& folder);

// A new file open for writing, made only if nothing is at the path yet;
// nothing when the name is taken.
Result<std::optional<Handle>> createNew(const std::string& path);
// The same, held (flock; on Windows an open without delete or write
// sharing); nothing also when another process took the new file over at once.
Result<std::optional<Handle>> createHeldNew(const std::string& path);
// An existing regular file, held and open for writing at its end; nothing
// when another process holds it, it is gone or it is something else.
Result<std::optional<Handle>> openHeldExisting(const std::string& path);
// Empties an open file and moves its position to the start.
Result<void> emptyOpenFile(Handle handle, const std::string& path);
// Removes a regular file that no process holds: false when one does, when it
// is gone or when it is something else.
Result<bool> removeUnheld(const std::string& path);

// A new file open for writing, made only if nothing at all is at the path
// (never through a link); the system's error otherwise.
Result<Handle> createExclusive(const std::string& path, unsigned mode);

// A regular file open for reading at positions, with its size.
struct OpenedForPositions {
  Handle handle;
  std::uint64_t size;
};
Result<OpenedForPositions> openForPositions(const std::string& path);
// At most the buffer from the offset on; 0 only at or past the end.
Result<std::size_t> readSomeAt(Handle handle, const std::string& path, std::uint64_t offset,
                               std::span<std::uint8_t> buffer);

// A new lock file at the path, held from its creation on; nothing when the
// name is taken or another process took the new file over at once.
Result<std::optional<Handle>> createHeldLock(const std::string& path);

// A random number from the system's secure source, for a temporary file's
// name; its failure reads "источник случайных чисел: " and the system's own text.
Result<std::uint64_t> randomForName();

}  // namespace halvek::platform::native
