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

// Writes the picture to path as PNG (created, or replaced once complete).
// False with the reason in words.
bool write_variogram_picture(const std::string& path, const std::vector<variogram_class>& classes, double cutoff,
                             const std::vector<variogram_curve>& curves, std::size_t chosen, const std::string& title,
                             std::string& reason);
