/*
 * Finds the path that exists on disk when the given spelling differs from it only in letter case.
 * ResolvePathCase goes through the path component by component and has FindIgnoringCase scan a
 * folder only when the exact name is absent; both sides of that comparison pass through
 * FoldFileName. Nothing is cached, so a result describes the disk only at the moment of the
 * lookup.
 */
#include "platform/posix/path_lookup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <optional>

#include "platform/codepage.h"

namespace tarnlow::platform::posix {
namespace {

char16_t FoldChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') {
    return static_cast<char16_t>(c + 0x20);
  }
  if (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7) {  // À..Þ, not ×
    return static_cast<char16_t>(c + 0x20);
  }
  // U+03A2 is no letter, and adding 0x20 would turn it into final sigma, U+03C2.
  if (c >= 0x0391 && c <= 0x03AB && c != 0x03A2) {  // Α..Ϋ
    return static_cast<char16_t>(c + 0x20);
  }
  if (c >= 0x0410 && c <= 0x042F) {  // А..Я
    return static_cast<char16_t>(c + 0x20);
  }
  // This row lies 0x50 below its small letters, not 0x20: Ё U+0401 becomes ё U+0451.
  if (c >= 0x0400 && c <= 0x040F) {  // Ѐ..Џ
    return static_cast<char16_t>(c + 0x50);
  }
  return c;
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as present and
// keeps its name.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `folder` that equals `name` but for letter case.
std::optional<std::string> FindIgnoringCase(const std::string& folder, const std::string& name) {
  // The folder is empty for the first component of a relative path, which is looked up in the
  // current directory.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) {
    return std::nullopt;
  }
  const std::u16string key = FoldFileName(name);
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string candidate = entry->d_name;
    // readdir promises no order; taking the smallest match gives the same answer on every run.
    if (FoldFileName(candidate) == key && (!found || candidate < *found)) {
      found = candidate;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::u16string FoldFileName(std::string_view name) {
  std::u16string folded = Utf8ToUtf16(name);
  for (char16_t& c : folded) {
    c = FoldChar(c);
  }
  return folded;
}

std::string ResolvePathCase(const std::string& path) {
  if (path.empty() || Exists(path)) {
    return path;
  }
  std::string out;
  bool matching = true;  // every component so far exists
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) {
      slash = path.size();
    }
    const std::string name = path.substr(start, slash - start);
    if (!matching || name.empty() || name == "." || name == ".." || Exists(out + name)) {
      out += name;
    } else if (auto match = FindIgnoringCase(out, name)) {
      out += *match;
    } else {
      out += name;
      matching = false;
    }
    if (slash < path.size()) {
      out += '/';
    }
    start = slash + 1;
  }
  return out;
}

}  // namespace tarnlow::platform::posix
