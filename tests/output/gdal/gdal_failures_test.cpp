// GDAL's error messages as they reach the console line, through a table of
// stand-in functions that hand over the handler the scope installs.
#include <gtest/gtest.h>

#include <string>

#include "output/gdal/gdal_failures.h"

namespace {

CPLErrorHandler installed = nullptr;

CPLErrorHandler CPL_STDCALL install_handler(CPLErrorHandler handler, void*) {
  installed = handler;
  return nullptr;
}

void CPL_STDCALL reset_errors() {}

TEST(GdalFailures, FirstMessageIsOneEscapedLine) {
  gdal_functions gdal;
  gdal.CPLSetErrorHandlerEx = install_handler;
  gdal.CPLErrorReset = reset_errors;
  const struct {
    const char* message;
    std::string line;
  } table[] = {
      {"PROJ: proj_create: crs not found", "PROJ: proj_create: crs not found"},
      {"first\nsecond\r\n", "first second"},  // GDAL's own line breaks
      {"_tiffWriteProc:No space left on device", "No space left on device"},
      // The user's text inside GDAL's message, escaped as in every message.
      {"unknown name: \x1b[31mred", "unknown name: \\x1b[31mred"},
      {"cannot open C:\\new\xc2\x85\xff", "cannot open C:\\\\new\\xc2\\x85\\xff"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& k : table) {
    const gdal_failures failures(gdal, "fatal: ");
    ASSERT_NE(installed, nullptr);
    installed(CE_Warning, CPLE_AppDefined, "a warning is no failure");
    EXPECT_FALSE(failures.any());
    installed(CE_Failure, CPLE_AppDefined, k.message);
    installed(CE_Failure, CPLE_AppDefined, "the first one counts");
    EXPECT_TRUE(failures.any());
    EXPECT_EQ(failures.first_message("fallback"), k.line) << k.line;
  }
  const gdal_failures quiet(gdal, "fatal: ");
  EXPECT_EQ(quiet.first_message("GDAL could not write it"), "GDAL could not write it");
}

}  // namespace
