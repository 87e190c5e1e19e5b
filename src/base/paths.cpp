/*
 * Builds, splits and compares paths purely as text, so none of them needs to exist. Joining adds a
 * separator where one is missing. Cleaning cuts a path into elements and rebuilds it, and
 * comparison cleans both sides before ignoring case. The functions share no state and can be
 * called in any order.
 */
#include "base/paths.h"

#include <filesystem>
#include <vector>

#include "base/case_fold.h"

namespace halvek::base {
namespace {

constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);

// Where the system's separator is "/", a backslash is an ordinary character of a name.
bool isSeparator(char c) { return c == '/' || c == separator; }

}  // namespace

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // An empty folder adds no separator, which would turn a relative name into a rooted one.
  if (!path.empty() && !isSeparator(path.back())) path += separator;
  path += name;
  return path;
}

std::string joinRelative(std::string_view folder, std::string_view relative) {
  std::string name(relative);
  for (char& c : name) {
    if (c == '/') c = separator;
  }
  return joinPath(folder, name);
}

std::string folderOf(std::string_view path) {
  auto last = path.find_last_of(separator == '/' ? "/" : "/\\");
  if (last == std::string_view::npos) return {};
  // The separator found is the path's first character: "/a" gives the root, not an empty folder.
  if (last == 0) return std::string(1, separator);
  std::string folder(path.substr(0, last));
  if (folder.back() == ':') folder += separator;  // "C:\" is a folder, "C:" is not
  return folder;
}

std::string nameOf(std::string_view path) {
  auto last = path.find_last_of(separator == '/' ? "/" : "/\\");
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

std::string cleanPath(std::string_view path) {
  // A leading volume ("C:") or root stays as it is; the rest is rebuilt.
  std::string_view volume;
  if (separator == '\\' && path.size() >= 2 && path[1] == ':') {
    volume = path.substr(0, 2);
    path.remove_prefix(2);
  }
  // Tested after the volume is cut off: "C:\a" is rooted, "C:a" is not.
  const bool rooted = !path.empty() && isSeparator(path.front());
  std::vector<std::string_view> elements;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = at;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    std::string_view element = path.substr(at, end - at);
    // Doubled and trailing separators give empty elements. ".." is kept, so "a/../b" and "b" stay
    // different.
    if (!element.empty() && element != ".") elements.push_back(element);
    at = end + 1;
  }
  std::string cleaned(volume);
  if (rooted) cleaned += separator;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) cleaned += separator;
    cleaned += elements[i];
  }
  if (cleaned.empty()) return ".";
  return cleaned;
}

bool samePath(std::string_view a, std::string_view b) {
  return base::equalFold(cleanPath(a), cleanPath(b));
}

}  // namespace halvek::base
