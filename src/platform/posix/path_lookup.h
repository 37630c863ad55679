// Names as Windows finds them: without regard to letter case. A disc written
// on Windows may call a folder "DOCS" or a file "SETUP.EXE", and Windows finds
// them as "\Docs" and "\setup.exe"; a file copied as "Index.htm" replaces an
// "index.htm" that is there. The stand-in looks paths up as Wine does: each
// component whose exact name does not exist is matched against the folder's
// entries case-insensitively.
#pragma once

#include <string>
#include <string_view>

namespace tarnlow::platform::posix {

// The path of what `path` names on a case-insensitive file system: each
// component that exists under its exact name is kept, one that does not is
// replaced by the folder's entry of that name in another case (the first in
// byte order when several match). From the first component that matches
// nothing on, the rest stays as given, so a path to something new keeps its
// new name, inside folders found case-insensitively. Never fails; "", ".",
// ".." and separators stay as they are.
std::string ResolvePathCase(const std::string& path);

// A key that compares names as Windows compares them: ASCII, Latin-1, Greek
// and Cyrillic letters folded to lower case, the rest as they are.
std::u16string FoldFileName(std::string_view name);

}  // namespace tarnlow::platform::posix
