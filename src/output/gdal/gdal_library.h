// GDAL, loaded when a run first needs it (a GeoTIFF copy, a coordinate
// system or measured data), not when the program starts: GDAL brings a hundred shared
// libraries that take a tenth of a second and over 100 MB of address space
// to map, which every other run would pay for nothing.
//
// The functions are GDAL's own C API, called through this table under
// their own names: gdal_api().GDALCreate(...).
#pragma once

#include <string>

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <cpl_error.h>
#include <gdal.h>
#include <gdal_frmts.h>
#include <gdal_vrt.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#define RANDGRID_GDAL_FUNCTIONS(X)                                                                          \
  X(GDALRegister_GTiff) X(GDALRegister_COG) X(GDALRegister_MEM) X(GDALRegister_VRT) X(GDALGetDriverByName) \
  X(GDALCreate) X(GDALAddBand) X(GDALGetRasterBand) X(GDALSetRasterNoDataValue) X(GDALSetGeoTransform)   \
  X(GDALSetSpatialRef) X(GDALSetMetadataItem) X(GDALCreateCopy) X(GDALClose) X(VRTCreate)                \
  X(VRTAddSimpleSource) X(CPLSetConfigOption) X(CPLSetErrorHandlerEx) X(CPLErrorReset) X(VSIFree)        \
  X(VSIUnlink) X(OSRNewSpatialReference) X(OSRDestroySpatialReference) X(OSRSetFromUserInput)            \
  X(OSRExportToWktEx) X(OSRSetAxisMappingStrategy) X(GDALAllRegister) X(GDALOpenEx) X(GDALGetDatasetDriver) \
  X(GDALGetDriverShortName) X(GDALDatasetGetLayerCount) X(GDALDatasetGetLayer) X(OGR_L_GetGeomType)      \
  X(OGR_L_ResetReading) X(OGR_L_GetNextFeature) X(OGR_L_GetLayerDefn) X(OGR_FD_GetFieldCount)             \
  X(OGR_FD_GetFieldDefn) X(OGR_Fld_GetNameRef) X(OGR_Fld_GetType) X(OGR_F_GetGeometryRef)                 \
  X(OGR_G_GetGeometryType) X(OGR_G_IsEmpty) X(OGR_G_GetX) X(OGR_G_GetY) X(OGR_F_GetFieldAsString)         \
  X(OGR_F_GetFieldAsDouble) X(OGR_F_IsFieldSetAndNotNull) X(OGR_F_GetFID) X(OGR_F_Destroy) \
  X(OGR_GT_Flatten) X(GDALGetRasterXSize) X(GDALGetRasterYSize) X(GDALGetRasterCount) X(GDALGetGeoTransform) \
  X(GDALGetRasterNoDataValue) X(GDALRasterIO) X(GDALWriteBlock) X(GDALCreateMultiDimensional)          \
  X(GDALDatasetGetRootGroup) X(GDALGroupRelease) X(GDALGroupCreateDimension) X(GDALDimensionRelease)      \
  X(GDALExtendedDataTypeCreate) X(GDALExtendedDataTypeCreateString) X(GDALExtendedDataTypeRelease)      \
  X(GDALGroupCreateMDArray) X(GDALMDArrayRelease) X(GDALMDArrayWrite) X(GDALMDArraySetNoDataValueAsDouble) \
  X(GDALMDArraySetSpatialRef) X(GDALMDArrayCreateAttribute) X(GDALAttributeWriteString) X(GDALAttributeRelease)

struct gdal_functions {
#define RANDGRID_GDAL_MEMBER(name) decltype(&::name) name = nullptr;
  RANDGRID_GDAL_FUNCTIONS(RANDGRID_GDAL_MEMBER)
#undef RANDGRID_GDAL_MEMBER
};

// Loads GDAL once, registers the drivers the copies use and returns the
// table; nullptr when GDAL or one of its functions cannot be had, with the
// loader's reason in reason ("GDAL cannot be loaded: ..."). A failed load
// is tried again by the next call; a library once loaded stays.
const gdal_functions* load_gdal(std::string& reason);
