#pragma once
// The two ways the PFX operations join a folder text and a file name (they differ for a
// folder that already ends with "/"), and their test that a file is there.

#include <string>
#include <string_view>

namespace capicomp {

// Folder + "/" + file, except that the root "/" (and an empty folder) get no separator. A
// folder ending in "/" keeps it, so "/x/" gives "/x//a.pfx".
std::string joinPathByLength(std::string_view directory, std::string_view fileName);

// Folder + "/" unless it already ends with one (or is empty) + file.
std::string joinPathBySeparator(std::string_view directory, std::string_view fileName);

// Whether `path` names a regular file (a link is followed).
bool regularFileExists(const std::string& path);

}  // namespace capicomp
