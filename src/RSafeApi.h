#ifndef TAVELO_RSAFEAPI_H
#define TAVELO_RSAFEAPI_H

#include <Rcpp.h>

// R API calls that can raise an R error (an allocation beyond R's memory
// limit, an ALTREP vector whose methods fail, an interrupt), run under R's
// unwind protection so that the error arrives as Rcpp::LongjumpException: a
// C++ exception, so every destructor of the run (the registry, the bound
// arrays, the run-in-progress mark) runs before R goes on unwinding. Called
// bare, the same error would jump over those destructors and leave the next
// run refused and the memory held.
namespace RSafe {

// Runs `body(data)` under the protection; `body` must not throw.
void run(void (*body)(void* data), void* data);

template <typename Body>
void run(Body& body) {
    run([](void* data) { (*static_cast<Body*>(data))(); }, &body);
}

// Fresh, unprotected R objects: wrap them (in an Rcpp object or PROTECT)
// before the next allocation.
SEXP allocateDoubles(R_xlen_t length);
SEXP allocateDoubleMatrix(int rows, int columns);
SEXP allocateList(R_xlen_t length);
SEXP scalarInteger(int value);
SEXP scalarReal(double value);

// XLENGTH, also of an ALTREP vector.
R_xlen_t vectorLength(SEXP vector);

// Values 0 .. count - 1 of a logical, integer, double, complex or raw vector
// as doubles, by R's coercion rules (see doubleAt), without warnings.
void copyAsDoubles(SEXP vector, double* target, R_xlen_t count);

// R_CheckUserInterrupt: a pending interrupt arrives as
// Rcpp::LongjumpException.
void checkInterrupt();

}  // namespace RSafe

#endif
