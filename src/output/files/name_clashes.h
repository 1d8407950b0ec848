// Outputs that would land on one file, or on a file the run reads: refused
// from the words, before any work and before any file is made, since the
// second would overwrite the first (or the input) once the run is done.
//
// Two names clash when they are spelled the same; when they lead to the
// same existing file by any name (another spelling, a symbolic or hard
// link, /proc/self/fd/N); or, for a name that does not exist yet, when
// they lead to the same name in the same folder once the symbolic links
// they pass and the folder's own spelling are resolved. /dev/null keeps
// nothing and may stand for any number of outputs.
#pragma once

#include <string>
#include <vector>

struct named_file {
  std::string path;  // empty: no file
  const char* what;  // as messages name it: "grid file", "esri grid", ...
};

// The first clash, each output in order against the earlier outputs and
// then against the inputs that exist: "cannot write <what> \"<path>\": it is the
// <other's what>\n". Empty when there is none.
std::string name_clash(const std::vector<named_file>& outputs, const std::vector<named_file>& inputs);
