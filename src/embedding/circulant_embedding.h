// An exact stationary Gaussian field on a window of cells by circulant
// embedding (Dietrich and Newsam; Wood and Chan): the model's covariance at
// every lag of an M1 x M2 torus of cells is transformed to the eigenvalues
// lambda of the circulant matrix it defines; where none is negative,
//
//   field = real part of the inverse transform of sqrt(lambda / (M1 M2)) W
//
// with W complex white noise of Hermitian symmetry has exactly the model's
// covariance on any window of at most M1 / 2 + 1 by M2 / 2 + 1 cells.
//
// The torus starts at the smallest 2^a 3^b 5^c of at least twice the window
// on each side and grows by a quarter (to the next such size) until no
// eigenvalue is below -1e-12 of the largest (rounding), each side up to
// twice its first size or 16 correlation lengths (at most 2048 cells for
// the lengths), whichever is more, and the whole array up to 2 GiB or its
// first size. Past that the negative eigenvalues
// are set to 0 and their share of the variance is reported.
//
// The transforms are FFTW's one-dimensional ones over fixed blocks of 16
// rows or columns, whatever the number of threads, and the noise comes
// from the seed and the frequency alone (spectrum_noise.h): the field does
// not depend on the thread count. Memory: one array of 8 M1 (M2 + 2) bytes,
// transformed in place.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "conditioning/correlation_table.h"
#include "conditioning/point_correlation.h"

struct embedding_request {
  point_correlation correlation;  // the model, lengths in cells
  int64_t rows = 0;                // the window, at least 1 x 1
  int64_t columns = 0;
  int32_t seed = 0;
  int thread_count = 1;
  // The most bytes the embedding's array may take (the memory the machine
  // has left for it); a larger first size fails.
  int64_t most_bytes = INT64_MAX;
  // The correlation tabulated (correlation_table.h), made here when null:
  // callers of many fields make it once.
  const correlation_table* table = nullptr;
};

struct embedding_report {
  int64_t size_rows = 0;   // M1 x M2 of the embedding used, or of the one
  int64_t size_columns = 0;  // that could not be had
  double negative_share = 0.0;  // of the variance, set to 0; 0 when none
  bool enough_memory = true;
};

// The bytes of the embedding's array for a torus of m1 x m2 cells.
int64_t embedding_bytes(int64_t m1, int64_t m2);

// The first size of the torus for a window of n cells on a side.
int64_t first_embedding_size(int64_t n);

// Makes one field and hands its rows to sink(row, values) in order, row
// from 0, values[0 .. columns - 1] eastward, on the calling thread. False
// when the array cannot be had (report.enough_memory false, the size
// named); nothing is handed on then. A model whose covariance is not a
// number anywhere (a correlation length of 0) gives rows of NaN.
bool embed_field(const embedding_request& request, embedding_report& report,
                 const std::function<void(int64_t, const double*)>& sink);

// What a torus's fields share whatever their seed: its size and the
// standard deviation of each frequency, sqrt(max(lambda, 0) / (M1 M2)), M1
// rows of M2 / 2 + 1 (half the array's bytes). Made once, it is only read
// by the fields drawn from it, in any number of threads at once.
struct embedding_spectrum {
  int64_t rows = 0;
  int64_t columns = 0;
  std::vector<double> standard_deviations;
  embedding_report report;
  bool not_a_number = false;  // the covariance is not a number somewhere: rows of NaN
};

// The spectrum of request's fields (request.seed is not used). False when
// the array cannot be had (report.enough_memory false, the size named).
bool make_embedding_spectrum(const embedding_request& request, embedding_report& report,
                             embedding_spectrum& spectrum);

// One field of a spectrum made for the same request: the same rows, bit for
// bit, as embed_field(request, ...) hands on.
bool embed_field(const embedding_request& request, const embedding_spectrum& spectrum, embedding_report& report,
                 const std::function<void(int64_t, const double*)>& sink);
