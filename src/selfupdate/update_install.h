// Download, verification and swap of a new launcher executable beside the
// running one. The target path is a parameter so that the steps can be run on
// any file, not only on the running program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/progress_sink.h"
#include "base/result.h"
#include "platform/files.h"
#include "selfupdate/update_feed.h"

namespace halvek::selfupdate {

inline constexpr const char* noUpdateDigestText = "Нет контрольной суммы обновления";
inline constexpr const char* updateTooLargeText = "Файл обновления слишком велик";
inline constexpr const char* updateDigestMismatchText = "Контрольная сумма обновления не совпала";
// A feed that names some other program (the game client, say) must not
// replace every player's launcher: the image needs the launcher's marks.
inline constexpr const char* notALauncherBuildText = "Файл обновления не является сборкой лаунчера";
inline constexpr const char* checkingVersionPhase = "Проверка версии лаунчера";
inline constexpr const char* launcherUpdatePhase = "Обновление лаунчера";

// Published under this name whatever the running file is called.
inline constexpr std::string_view launcherName = "Halvek.exe";
inline constexpr std::uint64_t launcherLimit = 64ull << 20;
inline constexpr std::string_view downloadPrefix = ".halvek-update-";
inline constexpr std::string_view oldSuffix = ".old";
inline constexpr std::string_view badSuffix = ".bad";

// True when self now holds the new build; false with no error when self
// already is the published build. On every failure self is as it was.
Result<bool> applyUpdateAt(const UpdateChannel& channel, base::ProgressSink& progress, const std::string& self,
                           const ReadyInfo& info);

// Streams name from the update bases into a new ".halvek-update-" file in
// folder, proving its size and digest on the way and counting its bytes into
// progress. The returned file is closed; it is removed when the object goes
// unless it has been moved on.
Result<platform::TemporaryFile> downloadVerified(const UpdateChannel& channel, base::ProgressSink& progress,
                                                 std::string_view name, std::string_view digest,
                                                 const std::string& folder);

// Moves self aside to self + ".old" and the new file onto self; when the second
// move fails, self + ".old" goes back to self.
Result<void> swapExe(const std::string& self, platform::TemporaryFile& replacement);

}  // namespace halvek::selfupdate
