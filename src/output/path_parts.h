// The folder and the final name of a path, as the outputs name them.
#pragma once

#include <string>

// "." for a name without a folder, "/" for one in the root.
std::string folder_of(const std::string& path);

// What follows the last "/".
std::string base_of(const std::string& path);
