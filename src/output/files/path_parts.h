// The folder and the final name of a path, as the outputs name them.
#pragma once

#include <string>

// "." for a name without a folder, "/" for one in the root.
std::string folder_of(const std::string& path);

// What follows the last "/".
std::string base_of(const std::string& path);

// Where the symbolic link at path leads: its target, a relative one taken
// from the link's folder. size is the link's length as lstat gives it (0:
// unknown). False, with errno, where the link cannot be read.
bool link_target(const std::string& path, long long size, std::string& target);
