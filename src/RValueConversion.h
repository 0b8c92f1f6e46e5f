#ifndef TAVELO_RVALUECONVERSION_H
#define TAVELO_RVALUECONVERSION_H

#include <Rcpp.h>

#include <string>

// Conversions of R values into native ones with the package's own messages:
// "cannot convert to function", "expecting a single value" and
// "not compatible with requested type". Numbers follow R's coercion rules
// (logical, integer, double, complex and raw are accepted; NA, NaN and values
// outside the integer range become NA_integer_ for an int) but never emit a
// warning: a warning turned into an error would jump over C++ destructors.

Rcpp::Function functionFromR(SEXP value);
int intFromR(SEXP value);
double doubleFromR(SEXP value);
Rcpp::NumericVector numericVectorFromR(SEXP value);

// Double, integer or logical values that are not a factor: what the R
// interface takes as numbers from a fitness (raw, complex and factors are
// refused there).
bool isStrictNumber(SEXP value);

// Refuses an answer of whole-population scoring that is not `expected`
// numbers in the sense of isStrictNumber(), naming the expected length.
// Whether `answer` is what a fitness of the population matrix must return
// for `expected` rows: one number (double, integer or logical, not a
// factor) per row. The generations and the R interface's refinement and
// Hessian judge a matrix's answer by this one rule.
bool isOneNumberPerRow(SEXP answer, int expected);
void requireOneNumberPerRow(SEXP answer, int expected);

// What an R value is, in a few words for a message: "NULL", "2 values",
// "a character of length 1", "a complex number".
std::string describeAnswer(SEXP value);

// True for the vector types that coerce to a number.
bool isNumericLike(SEXP value);

// Element `i` of a logical, integer, double, complex or raw vector as a
// double; "not compatible with requested type" for other types. An ALTREP
// vector is read under R's unwind protection (see RSafeApi.h).
double doubleAt(SEXP vector, R_xlen_t i);

// The same read without the type check (NA for other types) and without the
// protection: for code that already runs under R's unwind protection.
double numberAt(SEXP vector, R_xlen_t i);

// Values 0 .. count - 1 of a logical, integer, double, complex or raw vector
// as doubles, by R's coercion rules (see doubleAt), without warnings; an
// ALTREP vector is read under R's unwind protection.
void copyAsDoubles(SEXP vector, double* target, R_xlen_t count);

#endif
