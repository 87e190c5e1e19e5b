#include "sync/object_download.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "control/progress.h"
#include "platform/files.h"
#include "sync/digest.h"
#include "sync/mirror_request.h"

namespace halvek::sync {
namespace {

constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);
constexpr std::size_t copyBufferSize = 256 * 1024;
constexpr unsigned folderMode = 0700;
constexpr unsigned executableMode = 0700;

std::string parentOf(const std::string& path) {
  auto last = path.rfind(separator);
  return last == std::string::npos ? std::string() : path.substr(0, last);
}

struct CopyOutcome {
  std::uint64_t copied = 0;
  Result<void> status;
};

// The tee: every chunk goes to the file, the digest and the progress counter.
// At most limit bytes are read from the body.
CopyOutcome copyInto(platform::HttpBody& body, platform::TemporaryFile& file, Sha256& digest,
                     std::uint64_t limit) {
  CopyOutcome outcome;
  std::vector<std::uint8_t> buffer(copyBufferSize);
  const control::ProgressWriter progress;
  while (outcome.copied < limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - outcome.copied));
    auto n = body.read(std::span(buffer.data(), want));
    if (!n) {
      outcome.status = fail(n.error());
      return outcome;
    }
    if (*n == 0) return outcome;
    std::span<const std::uint8_t> chunk(buffer.data(), *n);
    if (auto written = file.write(chunk); !written) {
      outcome.status = written;
      return outcome;
    }
    digest.update(chunk);
    progress.write(chunk);
    outcome.copied += *n;
  }
  return outcome;
}

}  // namespace

std::string damagedText(const std::string& manifestPath) {
  return "Файл " + manifestPath + " повреждён при загрузке";
}

std::string placeOf(const std::string& folder, const std::string& manifestPath) {
  std::string place = folder;
  place += separator;
  for (char c : manifestPath) place += c == '/' ? separator : c;
  return place;
}

Result<void> download(const std::string& clientFolder, const ManifestFile& file) {
  auto answer = syncRequest("o/" + file.Hash);
  if (!answer) return fail(answer.error());
  // The answer owns its body; it is closed on every way out below.
  std::unique_ptr<platform::HttpBody> body = std::move(answer->body);

  const std::string target = placeOf(clientFolder, file.Path);
  const std::string folder = parentOf(target);
  if (auto made = platform::createFolders(folder, folderMode); !made) return made;

  auto temporary = platform::TemporaryFile::create(folder, ".halvek-");
  if (!temporary) return fail(temporary.error());

  Sha256 digest;
  // One byte beyond the expected size is how an over-long body shows itself.
  const std::uint64_t expected = static_cast<std::uint64_t>(file.Size);
  CopyOutcome copy = copyInto(*body, *temporary, digest, expected + 1);
  auto closed = temporary->close();
  if (!copy.status) return copy.status;
  if (!closed) return closed;

  if (copy.copied != expected || digest.finish() != file.Hash) return fail(damagedText(file.Path));
  if (file.Exec) {
    if (auto mode = temporary->setMode(executableMode); !mode) return mode;
  }
  return temporary->commitAs(target);
}

}  // namespace halvek::sync
