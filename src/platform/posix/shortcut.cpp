// Shortcuts as desktop entries: the target is the first word of "Exec" (the
// rest of it are the arguments), the working folder "Path", the description
// "Comment", the icon "Icon". Everything else in a loaded entry stays as it was.
#include "platform/shortcut.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"

namespace halvek::platform {

const char* const shortcutFileName = "HALVEK.desktop";

namespace {

constexpr std::string_view mainGroup = "[Desktop Entry]";
constexpr unsigned entryMode = 0755;  // desktops start only entries marked executable

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

bool isGroupHeader(std::string_view line) { return line.starts_with('[') && line.ends_with(']'); }

bool isKeyCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The key of a "Key=value" line ("Key[locale]" included), or nothing.
std::optional<std::string_view> keyOf(std::string_view line) {
  std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view key = line.substr(0, equals);
  while (key.ends_with(' ')) key.remove_suffix(1);
  std::string_view name = key.substr(0, key.find('['));
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    if (!isKeyCharacter(c)) return std::nullopt;
  }
  if (name.size() != key.size() && !key.ends_with(']')) return std::nullopt;
  return key;
}

// A desktop entry: comments, groups and keys only, the first group the main one.
bool isDesktopEntry(const std::vector<std::string>& lines) {
  bool inGroup = false;
  for (const auto& line : lines) {
    if (line.empty() || line.starts_with('#')) continue;
    if (isGroupHeader(line)) {
      if (!inGroup && line != mainGroup) return false;
      inGroup = true;
      continue;
    }
    if (!inGroup || !keyOf(line)) return false;
  }
  return inGroup;
}

// The value escapes of a desktop entry: \s \n \t \r \\.
std::string unescapeValue(std::string_view value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case '\\': text += '\\'; break;
      default: text += '\\'; text += value[i]; break;
    }
  }
  return text;
}

std::string escapeValue(std::string_view text) {
  std::string value;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      case ' ': value += i == 0 ? "\\s" : " "; break;  // a leading space would be lost
      default: value += text[i]; break;
    }
  }
  return value;
}

// One word of a command line, quoted whole: inside quotes '"', '`', '$' and
// '\' take a backslash, and '%' is doubled everywhere.
std::string quoteWord(std::string_view word) {
  std::string quoted = "\"";
  for (char c : word) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

struct FirstWord {
  std::string word;
  std::string rest;  // what follows the word, verbatim
};

// The first word of a command line, quotes and escapes undone.
std::optional<FirstWord> firstWord(std::string_view command) {
  std::size_t at = command.find_first_not_of(' ');
  if (at == std::string_view::npos) return std::nullopt;
  std::string word;
  if (command[at] == '"') {
    for (++at;; ++at) {
      if (at >= command.size()) return std::nullopt;  // not closed
      char c = command[at];
      if (c == '"') break;
      if (c == '\\' && at + 1 < command.size()) c = command[++at];
      word += c;
    }
    ++at;
  } else {
    while (at < command.size() && command[at] != ' ') word += command[at++];
  }
  std::string plain;
  for (std::size_t i = 0; i < word.size(); ++i) {
    plain += word[i];
    if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%') ++i;
  }
  return FirstWord{std::move(plain), std::string(command.substr(at))};
}

class DesktopEntry final : public ShortcutLink {
 public:
  bool load(const std::string& shortcutPath) override {
    if (shortcutPath.find('\0') != std::string::npos) return false;
    auto content = readEntireFile(shortcutPath);
    if (!content || content->find('\0') != std::string::npos) return false;
    auto lines = splitLines(*content);
    if (!isDesktopEntry(lines)) return false;
    lines_ = std::move(lines);
    return true;
  }

  std::optional<std::string> storedTarget() override {
    auto command = value("Exec");
    if (!command) return std::nullopt;
    auto first = firstWord(*command);
    if (!first) return std::nullopt;
    return first->word;
  }

  bool setTarget(const std::string& target) override {
    if (!usable(target)) return false;
    std::string rest;
    if (auto command = value("Exec")) {
      if (auto first = firstWord(*command)) rest = first->rest;
    }
    set("Exec", quoteWord(target) + rest);
    return true;
  }

  bool setWorkingFolder(const std::string& folder) override { return setPlain("Path", folder); }
  bool setDescription(const std::string& description) override { return setPlain("Comment", description); }
  // An entry names its icon by file alone; the index of a Windows icon has no place here.
  bool setIcon(const std::string& file, int) override { return setPlain("Icon", file); }

  bool save(const std::string& shortcutPath) override {
    if (!usable(shortcutPath)) return false;
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    return writeFileInPlace(shortcutPath, text, entryMode).has_value();
  }

 private:
  static bool usable(const std::string& text) { return text.find('\0') == std::string::npos; }

  bool setPlain(const char* key, const std::string& text) {
    if (!usable(text)) return false;
    set(key, text);
    return true;
  }

  // The lines of the main group: from just after its header to the next header.
  std::pair<std::size_t, std::size_t> mainGroupLines() const {
    std::size_t begin = 0;
    while (begin < lines_.size() && lines_[begin] != mainGroup) ++begin;
    if (begin < lines_.size()) ++begin;
    std::size_t end = begin;
    while (end < lines_.size() && !isGroupHeader(lines_[end])) ++end;
    return {begin, end};
  }

  std::optional<std::string> value(std::string_view key) const {
    auto [begin, end] = mainGroupLines();
    for (std::size_t i = begin; i < end; ++i) {
      if (keyOf(lines_[i]) != key) continue;
      std::string_view raw(lines_[i]);
      raw.remove_prefix(raw.find('=') + 1);
      while (raw.starts_with(' ')) raw.remove_prefix(1);  // spaces around "=" do not count
      return unescapeValue(raw);
    }
    return std::nullopt;
  }

  void set(std::string_view key, std::string_view text) {
    std::string line = std::string(key) + "=" + escapeValue(text);
    auto [begin, end] = mainGroupLines();
    std::size_t last = begin;  // after the group's last entry, before blank lines that part groups
    for (std::size_t i = begin; i < end; ++i) {
      if (keyOf(lines_[i]) == key) {
        lines_[i] = std::move(line);
        return;
      }
      if (!lines_[i].empty()) last = i + 1;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last), std::move(line));
  }

  // A new entry: what every desktop entry of an application needs.
  std::vector<std::string> lines_{std::string(mainGroup), "Type=Application", "Name=HALVEK"};
};

}  // namespace

Result<std::unique_ptr<ShortcutLink>> openShortcutLink() {
  return std::unique_ptr<ShortcutLink>(std::make_unique<DesktopEntry>());
}

std::optional<std::string> desktopFolder() {
  if (auto desktop = environmentVariable("XDG_DESKTOP_DIR"); desktop && !desktop->empty()) return *desktop;
  if (auto home = environmentVariable("HOME"); home && !home->empty()) return *home + "/Desktop";
  return std::nullopt;
}

}  // namespace halvek::platform
