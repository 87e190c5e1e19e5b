#include "archive.h"

#include <zip.h>

#include <memory>

namespace halvek::publish {
namespace {

// 1980-01-01 00:00:00, the first moment a ZIP time stamp can hold: a time of
// its own, not the files', and no time zone in it.
constexpr zip_uint16_t fixedDosTime = 0;
constexpr zip_uint16_t fixedDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint32_t entryMode = 0100644;  // a regular file, readable by all

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Zip = std::unique_ptr<zip_t, ZipDiscard>;

std::string openError(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

Result<void> addFile(zip_t* archive, const ClientFile& file) {
  // A length of 0 would mean the whole file to libzip; an empty file is an empty buffer.
  zip_source_t* source = file.size == 0 ? zip_source_buffer(archive, nullptr, 0, 0)
                                        : zip_source_file(archive, file.diskPath.c_str(), 0, file.size);
  if (source == nullptr) return fail(file.diskPath + ": " + zip_strerror(archive));
  zip_int64_t index = zip_file_add(archive, file.path.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return fail("\"" + file.path + "\": " + zip_strerror(archive));
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  if (zip_file_set_dostime(archive, entry, fixedDosTime, fixedDosDate, 0) != 0 ||
      zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, entryMode << 16) != 0 ||
      zip_set_file_compression(archive, entry, ZIP_CM_DEFAULT, 0) != 0) {
    return fail("\"" + file.path + "\": " + zip_strerror(archive));
  }
  return {};
}

// libzip reports how far its close got as a fraction of the whole; it reads
// the files in their order, so a file is done once the bytes up to its end are.
struct ProgressState {
  Progress& progress;
  std::uint64_t allBytes = 0;
  std::uint64_t shown = 0;
  std::vector<std::uint64_t> fileEnds;  // the bytes up to each file's end, in order
  std::size_t filesShown = 0;

  void advanceTo(std::uint64_t done) {
    if (done > shown) {
      progress.addBytes(done - shown);
      shown = done;
    }
    while (filesShown < fileEnds.size() && fileEnds[filesShown] <= done) {
      ++filesShown;
      progress.addFile();
    }
  }
};

void reportFraction(zip_t*, double fraction, void* state) {
  auto& s = *static_cast<ProgressState*>(state);
  s.advanceTo(static_cast<std::uint64_t>(fraction * static_cast<double>(s.allBytes)));
}

}  // namespace

Result<void> writeArchive(const std::vector<ClientFile>& files, const std::string& path, Progress& progress) {
  int code = 0;
  Zip archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!archive) return fail(path + ": " + openError(code));
  for (const auto& file : files) {
    if (auto added = addFile(archive.get(), file); !added) return added;
  }
  ProgressState state{.progress = progress, .allBytes = 0, .shown = 0};
  for (const auto& file : files) {
    state.allBytes += static_cast<std::uint64_t>(file.size);
    state.fileEnds.push_back(state.allBytes);
  }
  progress.step("archiving", files.size(), state.allBytes);
  if (zip_register_progress_callback_with_state(archive.get(), 0.001, reportFraction, nullptr, &state) != 0) {
    return fail(path + ": " + zip_strerror(archive.get()));
  }
  // The files are read and compressed here, the archive written and renamed onto path.
  if (zip_close(archive.get()) != 0) return fail(path + ": " + zip_strerror(archive.get()));
  (void)archive.release();  // closed and freed by zip_close
  state.advanceTo(state.allBytes);
  return {};
}

}  // namespace halvek::publish
