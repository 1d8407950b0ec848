// Every fixed text the program prints, together, byte for byte (the odd
// blanks and spellings are part of the program's established output).
#pragma once

#include <string_view>

inline constexpr std::string_view banner_text = "generating a new grid with correlated random values\n";

inline constexpr std::string_view usage_text =
    "usage: randgrid <name> <ncols> <nrows> <xll> <yll> <cs> <nodata_value>\n"
    "<average> <stand.dev.> <corr-length-x> <corr-length-y> [init_value=<init_value>] [cm_log=0|1]";

inline constexpr std::string_view help_text =
    "ncols : number of columns\n"
    "nrows : number of rows\n"
    "xll   : x-coordinate of lower left corner\n"
    "yll   : y-coordinate of lower left corner\n"
    "cs    : cellsize\n"
    "nodata_value: a value that markes nodata-cells e.g -9999 (only used for the header)\n"
    "average  : average value of the random grid cell values\n"
    "stand.dev: standard deviation of the random grid cell values\n"
    "corr-lenght-x: correlation lengt in x-direction\n"
    "corr-lenght-y: correlation lengt in y-direction\n"
    "init_value: for initialising the random generator \n"
    "            (default: initializing with actual system time)\n"
    "cm_log=1|0   if \"cm_log=1\", then results will be interpreted as logarithms, i.e., they will be "
    "konverted into their powers to the base 10;\n"
    " if \"cm_log=0\", nothing is done";

// The six header keys, each padded with blanks to 13 characters.
inline constexpr std::string_view header_keys[6] = {"ncols        ", "nrows        ", "xll          ",
                                                    "yll          ", "cs           ", "nodata_value "};
