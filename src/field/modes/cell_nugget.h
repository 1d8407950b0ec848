// The nugget: white noise of share w0 added to every cell,
//   value = fl(fl(v * keep) + b),  keep = sqrt(fl(1 - w0)),
//   b = fl(noise * Z(r, c)),       noise = sqrt(w0),
// v the spectral sum's value and Z the cell's normal (random/cell_normal.h).
// The covariance is 1 at lag 0 and (1 - w0) C(h) elsewhere.
//
// Before the synthesis every grid entry is set to its b; each method then
// reads b from the entry as it writes the cell's value over it. The value
// is non-decreasing in v (keep > 0 and both roundings are monotone), so the
// certified methods prove its text by the ends of their interval around v
// carried through the same two operations. Without a nugget nothing is
// added at all: x + 0.0 would turn a -0.0 into +0.0.
#pragma once

struct nugget_blend {
  bool present = false;
  double keep = 1.0;
};

// The final value of a cell of spectral value v whose grid entry holds b.
inline double blended(const nugget_blend& n, double v, double b) { return n.present ? v * n.keep + b : v; }
