// The names a client may hold, as strictly as both ends take them: the
// publisher writes no other, and the unpack of a release refuses an archive
// with any other before it writes a file, so that both builds give one verdict
// and no system error decides halfway. On top of the path rule: well-formed
// UTF-8, no control character, none of the characters Windows refuses in a
// name, and no two names that Windows takes for one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_rule.h"

namespace halvek::base {

enum class NameFault {
  notUtf8,
  controlCharacter,   // U+0000 to U+001F, DEL, U+0080 to U+009F
  windowsCharacter,   // one of < > : " | ? *
  pathRule,           // what valid refuses
};

struct NameRefusal {
  NameFault fault;
  char character = 0;  // for windowsCharacter: which one
};

// The first rule the "/"-separated path breaks, or nothing when it is a name
// a client may hold.
std::optional<NameRefusal> refuseName(std::string_view path, DeviceQuery namesDevice);

// A name that a file or a folder above one takes.
struct ImpliedName {
  std::string path;
  bool folder = false;
  std::string_view file;  // the file, or the first file below the folder
};

// Two names of one folder that Windows cannot keep apart.
struct NameClash {
  enum class Kind {
    fileAndFolder,        // the same path as a file and as the folder of another
    twoFiles,             // two files, equal or differing only in letter case
    fileAndFolderByCase,  // a file and a folder differing only in letter case
  };
  Kind kind;
  ImpliedName earlier;
  ImpliedName later;
};

// The first clash among the files' paths, in their order. Folders that differ
// only in letter case merge into one on Windows and are no clash.
std::optional<NameClash> findNameClash(const std::vector<std::string_view>& files);

}  // namespace halvek::base
