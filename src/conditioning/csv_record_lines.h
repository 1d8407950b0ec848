// Where each record of a CSV file starts, as a line number of the file
// (the header's line is 1). GDAL's CSV reader numbers its records, not its
// lines: it skips empty lines and lets a quoted value run over several, so
// the record a user must be told about is found again here by the same
// rules. Line ends are "\n", "\r", "\r\n" and "\n\r", as GDAL reads them.
#pragma once

#include <string>
#include <vector>

// Element r is the line that record r (0: the header) starts on; where
// nul_line is given, it receives the first line that holds a NUL byte, or
// 0. False with errno's reason when the file cannot be read.
bool csv_record_lines(const std::string& path, std::vector<long long>& lines, std::string& reason,
                      long long* nul_line = nullptr);
