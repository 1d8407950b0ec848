// A picture of an empirical variogram and the models fitted to it, drawn
// with cairo: each distance class's semivariance as a disc whose area grows
// with its pairs, each candidate's curve in a colour of its own, the chosen
// one drawn thicker and named so in the legend, with axes, ticks and labels.
#pragma once

#include <string>
#include <vector>

#include "variogram/exact_variogram.h"
#include "variogram/variogram_fit.h"

struct variogram_curve {
  fitted_variogram model;
  std::string label;  // as the legend names it
};

// The picture as the bytes of a PNG file; empty where cairo could not
// draw it (no memory).
std::string variogram_picture_png(const std::vector<variogram_class>& classes, double cutoff,
                                  const std::vector<variogram_curve>& curves, std::size_t chosen,
                                  const std::string& title);
