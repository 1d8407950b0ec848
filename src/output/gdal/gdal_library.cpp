#include "output/gdal/gdal_library.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>

namespace {

struct loaded_gdal {
  gdal_functions functions;
  bool usable = false;
  std::string reason;
};

loaded_gdal load() {
  loaded_gdal gdal;
  // The library the program was built against, by its versioned name: the
  // functions' types in the table are that version's.
  void* library = ::dlopen(RANDGRID_GDAL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = ::dlerror();
    gdal.reason = std::string("GDAL cannot be loaded: ") + (error != nullptr ? error : RANDGRID_GDAL_SONAME);
    return gdal;
  }
#define RANDGRID_GDAL_LOOKUP(name)                                                               \
  gdal.functions.name = reinterpret_cast<decltype(gdal.functions.name)>(::dlsym(library, #name)); \
  if (gdal.functions.name == nullptr) {                                                          \
    gdal.reason = "GDAL (" RANDGRID_GDAL_SONAME ") has no function " #name;                      \
    return gdal;                                                                                 \
  }
  RANDGRID_GDAL_FUNCTIONS(RANDGRID_GDAL_LOOKUP)
#undef RANDGRID_GDAL_LOOKUP
  // The library stays loaded for the rest of the run: GDAL keeps threads
  // and caches of its own.
  const gdal_functions& f = gdal.functions;
  f.GDALRegister_GTiff();
  f.GDALRegister_COG();
  f.GDALRegister_MEM();
  f.GDALRegister_VRT();
  gdal.usable = true;
  return gdal;
}

}  // namespace

const gdal_functions* load_gdal(std::string& reason) {
  // Only a library that loaded is kept: a load that failed (no room to map
  // it under a memory limit, say) is tried again by the next run, which
  // may have what this one lacked.
  static std::mutex loading;
  static std::unique_ptr<const loaded_gdal> loaded;
  const std::lock_guard<std::mutex> hold(loading);
  if (loaded == nullptr) {
    loaded_gdal gdal = load();
    if (!gdal.usable) {
      reason = gdal.reason;
      return nullptr;
    }
    loaded = std::make_unique<const loaded_gdal>(std::move(gdal));
  }
  return &loaded->functions;
}
