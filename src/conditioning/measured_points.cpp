#include "conditioning/measured_points.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>
#include <system_error>

#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/printable_path.h"
#include "conditioning/csv_record_lines.h"
#include "output/gdal/gdal_failures.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Column names compared letter by letter in ASCII, whatever the locale.
bool same_name(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return a[i] == '\0' && i == b.size();
}

std::string quoted(const char* text) {
  std::string text_in_quotes = "\"";  // appended: see grid_file.cpp on GCC 12's -Wrestrict
  return text_in_quotes.append(printable_path(text)).append("\"");
}

// The dataset is closed on every way out, before the caller goes on.
struct open_dataset {
  const gdal_functions& gdal;
  GDALDatasetH handle = nullptr;
  ~open_dataset() {
    if (handle != nullptr) gdal.GDALClose(handle);
  }
};

struct owned_feature {
  const gdal_functions& gdal;
  OGRFeatureH handle;
  ~owned_feature() {
    if (handle != nullptr) gdal.OGR_F_Destroy(handle);
  }
};

// A file GDAL could only hang on (a FIFO) or that cannot be read is told
// in the system's own words; a folder goes on to GDAL, which reads a
// folder of shapefiles as one dataset.
bool readable(const std::string& path, std::string& reason) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) return true;
  if (!S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    reason = std::strerror(errno);
    return false;
  }
  ::close(file);
  return true;
}

// The fields of a layer, for a message: "a, b, c", or "none".
std::string field_list(const gdal_functions& gdal, OGRFeatureDefnH definition) {
  std::string list;
  const int count = gdal.OGR_FD_GetFieldCount(definition);
  for (int i = 0; i < count; ++i) {
    if (!list.empty()) list += ", ";
    list += printable_path(gdal.OGR_Fld_GetNameRef(gdal.OGR_FD_GetFieldDefn(definition, i)));
  }
  return list.empty() ? "none" : list;
}

struct value_field {
  int index = -1;
  OGRFieldType type = OFTString;
  std::string name;  // as the file spells it, escaped
};

// The one field named wanted, in any letter case; false with the reason
// when there is none, or more than one, or it cannot hold numbers.
bool find_field(const gdal_functions& gdal, OGRFeatureDefnH definition, const std::string& wanted,
                const char* kind, value_field& found, std::string& reason) {
  const int count = gdal.OGR_FD_GetFieldCount(definition);
  for (int i = 0; i < count; ++i) {
    OGRFieldDefnH field = gdal.OGR_FD_GetFieldDefn(definition, i);
    const char* name = gdal.OGR_Fld_GetNameRef(field);
    if (!same_name(name, wanted)) continue;
    if (found.index >= 0) {
      reason = std::string(kind) + "s " + quoted(found.name.c_str()) + " and " + quoted(name) +
               " are the same name in another letter case: rename one";
      return false;
    }
    found.index = i;
    found.type = gdal.OGR_Fld_GetType(field);
    found.name = name;
  }
  if (found.index < 0) {
    reason = std::string("no ") + kind + " " + quoted(wanted.c_str()) + "; the " + kind +
             "s are: " + field_list(gdal, definition);
    return false;
  }
  if (found.type != OFTString && found.type != OFTReal && found.type != OFTInteger && found.type != OFTInteger64) {
    reason = std::string(kind) + " " + quoted(found.name.c_str()) + " does not hold numbers";
    return false;
  }
  found.name = printable_path(found.name);
  return true;
}

// One number of a feature. Text is read strictly here; a field GDAL holds
// as a number (a GeoPackage's, or a CSV column typed by a .csvt file) is
// taken as GDAL has it, unless it is null.
bool read_field(const gdal_functions& gdal, OGRFeatureH feature, const value_field& field, double& number,
                std::string& text, std::string& fault) {
  if (!gdal.OGR_F_IsFieldSetAndNotNull(feature, field.index)) {
    fault = field.name + " is missing";
    return false;
  }
  text = gdal.OGR_F_GetFieldAsString(feature, field.index);
  // An empty text cell (a CSV's ",,") holds no number at all.
  if (field.type == OFTString && std::all_of(text.begin(), text.end(), is_blank)) {
    fault = field.name + " is missing";
    return false;
  }
  const bool read = field.type == OFTString
                        ? read_finite_number(text, number)
                        : std::isfinite(number = gdal.OGR_F_GetFieldAsDouble(feature, field.index));
  if (!read) fault = field.name + " " + quoted(text.c_str()) + " is not a finite number";
  return read;
}

bool read_point(const gdal_functions& gdal, OGRFeatureH feature, double& x, double& y, std::string& fault) {
  OGRGeometryH point = gdal.OGR_F_GetGeometryRef(feature);
  if (point == nullptr || gdal.OGR_G_IsEmpty(point)) {
    fault = "it has no point";
    return false;
  }
  if (gdal.OGR_GT_Flatten(gdal.OGR_G_GetGeometryType(point)) != wkbPoint) {
    fault = "it is not a point";
    return false;
  }
  x = gdal.OGR_G_GetX(point, 0);
  y = gdal.OGR_G_GetY(point, 0);
  if (!std::isfinite(x) || !std::isfinite(y)) {
    fault = "its point's coordinates are not finite";
    return false;
  }
  return true;
}

// Where a fault lies, as a user finds it: a CSV record by its line (GDAL
// numbers the records from 1 after the header), any other feature by its id.
struct places {
  bool csv = false;
  std::string path;
  std::vector<long long> lines;
  bool lines_read = false;

  std::string number(long long fid) {
    if (!csv) return std::to_string(fid);
    if (!lines_read) {
      std::string unused;
      csv_record_lines(path, lines, unused, nullptr);
      lines_read = true;
    }
    return fid >= 0 && static_cast<std::size_t>(fid) < lines.size() ? std::to_string(lines[fid]) : "?";
  }
  std::string one(long long fid) { return (csv ? "line " : "feature ") + number(fid); }
  std::string two(long long a, long long b) {
    return (csv ? "lines " : "features ") + number(a) + " and " + number(b);
  }
};

// The first place, in reading order, that repeats an earlier one: its
// point and the earlier; false when every point stands alone.
bool find_repeated_place(const std::vector<measured_point>& points, std::size_t& earlier, std::size_t& later) {
  std::vector<std::size_t> order(points.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (points[a].x != points[b].x) return points[a].x < points[b].x;
    if (points[a].y != points[b].y) return points[a].y < points[b].y;
    return a < b;
  });
  // Within a place the points keep their reading order: the earliest
  // repeat is the second point of some place, and the point before it in
  // this order is that place's first.
  bool found = false;
  for (std::size_t i = 1; i < order.size(); ++i) {
    const measured_point& a = points[order[i - 1]];
    const measured_point& b = points[order[i]];
    if (a.x != b.x || a.y != b.y) continue;
    if (!found || order[i] < later) {
      earlier = order[i - 1];
      later = order[i];
      found = true;
    }
  }
  return found;
}

// True when some layer of the dataset has a feature.
bool has_features(const gdal_functions& gdal, GDALDatasetH dataset) {
  const int layer_count = gdal.GDALDatasetGetLayerCount(dataset);
  for (int i = 0; i < layer_count; ++i) {
    OGRLayerH layer = gdal.GDALDatasetGetLayer(dataset, i);
    gdal.OGR_L_ResetReading(layer);
    const owned_feature first{gdal, gdal.OGR_L_GetNextFeature(layer)};
    if (first.handle != nullptr) return true;
  }
  return false;
}

}  // namespace

bool read_finite_number(const std::string& text, double& number) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  // from_chars takes no "+"; a sign before a digit or point is still a number.
  if (begin < end && text[begin] == '+' && begin + 1 < end && text[begin + 1] != '-' && text[begin + 1] != '+') {
    ++begin;
  }
  const char* first = text.data() + begin;
  const char* last = text.data() + end;
  if (first == last) return false;
  double value = 0;
  const std::from_chars_result result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ptr != last) return false;
  if (result.ec == std::errc::result_out_of_range) {
    // A magnitude beyond the largest double is refused; one below the
    // least subnormal reads, as a measurement would, as the 0 it rounds to
    // (with its sign). from_chars says only "out of range" for both; the C
    // locale's strtod tells them apart.
    const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    if (c_locale == locale_t{}) return false;
    const std::string digits(first, last);
    value = ::strtod_l(digits.c_str(), nullptr, c_locale);
    ::freelocale(c_locale);
    if (value != 0.0) return false;
  } else if (result.ec != std::errc() || !std::isfinite(value)) {
    return false;
  }
  number = value;
  return true;
}

bool read_measured_points(const gdal_functions& gdal, const std::string& path, const std::string& field,
                          bool log_values, std::vector<measured_point>& points, std::string& reason) {
  points.clear();
  if (!readable(path, reason)) return false;
  // Any format GDAL reads: the vector drivers are registered on first use,
  // as the raster outputs need only their own few.
  static const bool registered = (gdal.GDALAllRegister(), true);
  (void)registered;

  gdal_failures failures(gdal, "cannot read data \"" + printable_path(path) + "\": ");
  // A CSV file's first line is its header even when it looks like numbers,
  // and every column stays text to be read strictly here. Other drivers
  // ignore the options.
  const char* const options[] = {"HEADERS=YES", "AUTODETECT_TYPE=NO", nullptr};
  open_dataset dataset{gdal, gdal.GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, options,
                                             nullptr)};
  if (dataset.handle == nullptr) {
    reason = failures.first_message("GDAL reads no vector data from it");
    return false;
  }
  struct stat info;
  places place;
  place.path = path;
  place.csv = std::strcmp(gdal.GDALGetDriverShortName(gdal.GDALGetDatasetDriver(dataset.handle)), "CSV") == 0 &&
              ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);

  if (place.csv) {
    // GDAL reads a line as C text, which ends at a NUL byte: whatever
    // followed it on the line would be lost unseen.
    long long nul_line = 0;
    std::string unread;  // GDAL says why, if the file cannot be read
    place.lines_read = csv_record_lines(path, place.lines, unread, &nul_line);
    if (nul_line > 0) {
      reason = "line " + std::to_string(nul_line) + ": it holds a NUL byte";
      return false;
    }
  }
  OGRLayerH layer = nullptr;
  const int layer_count = gdal.GDALDatasetGetLayerCount(dataset.handle);
  for (int i = 0; i < layer_count && layer == nullptr; ++i) {
    OGRLayerH candidate = gdal.GDALDatasetGetLayer(dataset.handle, i);
    if (place.csv || gdal.OGR_GT_Flatten(gdal.OGR_L_GetGeomType(candidate)) == wkbPoint) layer = candidate;
  }
  if (layer == nullptr) {
    // A dataset with no features at all (a GeoJSON FeatureCollection with
    // an empty list, whose layer has no geometry type) holds no points, as
    // a CSV file with a header alone does: not an error.
    if (layer_count > 0 && !failures.any() && !has_features(gdal, dataset.handle)) return true;
    reason = failures.first_message("no point layer");
    return false;
  }
  OGRFeatureDefnH definition = gdal.OGR_L_GetLayerDefn(layer);
  const char* kind = place.csv ? "column" : "field";
  value_field x_column;
  value_field y_column;
  value_field value_column;
  if ((place.csv && (!find_field(gdal, definition, "x", kind, x_column, reason) ||
                     !find_field(gdal, definition, "y", kind, y_column, reason))) ||
      !find_field(gdal, definition, field, kind, value_column, reason)) {
    return false;
  }

  std::vector<long long> ids;
  long long fault_id = 0;
  std::string fault;
  gdal.OGR_L_ResetReading(layer);
  while (fault.empty()) {
    owned_feature feature{gdal, gdal.OGR_L_GetNextFeature(layer)};
    if (feature.handle == nullptr) break;
    fault_id = gdal.OGR_F_GetFID(feature.handle);
    measured_point p{};
    std::string text;
    const bool read = place.csv ? read_field(gdal, feature.handle, x_column, p.x, text, fault) &&
                                      read_field(gdal, feature.handle, y_column, p.y, text, fault)
                                : read_point(gdal, feature.handle, p.x, p.y, fault);
    if (!read || !read_field(gdal, feature.handle, value_column, p.value, text, fault)) break;
    if (log_values && !(p.value > 0)) {
      fault = value_column.name + " " + quoted(text.c_str()) + " is not above 0, and cm_log=1 takes its logarithm";
      break;
    }
    points.push_back(p);
    ids.push_back(fault_id);
  }
  // GDAL's own failure (a damaged file) comes first: what was read after
  // it cannot be trusted.
  if (failures.any()) {
    reason = failures.first_message("GDAL could not read it");
  } else if (!fault.empty()) {
    reason = place.one(fault_id) + ": " + fault;
  } else if (std::size_t earlier = 0, later = 0; find_repeated_place(points, earlier, later)) {
    reason = place.two(ids[earlier], ids[later]) + " are at the same place";
  } else {
    return true;
  }
  points.clear();
  return false;
}
