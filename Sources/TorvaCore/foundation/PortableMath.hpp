#pragma once
// Sine and exponential that give the same bits on every machine and with every C library.
//
// The system's synthesised sounds must be byte-identical wherever they are built, and the C
// library's `sin` and `exp` are only promised to be accurate, not identical, across platforms
// and library versions. These two are built from IEEE-754 double additions, multiplications and
// divisions alone (no fused multiply-add: TorvaCore is compiled with `-ffp-contract=off`), so the
// result is fixed by the input. Both are within about one unit in the last place of the exact
// value over the ranges the synthesis uses.
//
// - `sin(x)`: for |x| up to 1e5; beyond that (and for infinities and NaN) it is the C library's
//   `std::sin`, since the argument reduction here is no longer exact.
// - `exp(x)`: for every x; it overflows to +infinity above about 709.78, gives 0 below about
//   −745.13, and passes NaN through.
//
// The constants are those of fdlibm, Sun Microsystems' freely distributable math library (1993;
// also FreeBSD's msun): the split of π/2 and its reciprocal from e_rem_pio2.c, the sine and cosine
// polynomial coefficients from k_sin.c and k_cos.c, and the split of ln 2, its reciprocal, the
// exponential's polynomial and its overflow and underflow thresholds from e_exp.c.
// Pure, any thread, never throws.

namespace torva::PortableMath {

double sin(double x);
double exp(double x);

}  // namespace torva::PortableMath
