/*
 * Turns R values into native ints, doubles, vectors and functions, and judges or describes what a
 * fitness function returned. The scalar conversions check length and type first, then read one
 * element; every numeric read of a plain double, logical, integer, complex or raw element into a
 * double follows the same rules in numberAt(). Ordinary vectors are read directly, while ALTREP
 * ones go through RSafe, whose bodies must not throw, so type checks come before the protected
 * read.
 */
#include "RValueConversion.h"
#include "RSafeApi.h"

#include <algorithm>
#include <climits>
#include <string>
#include <cmath>

namespace {

void requireSingleValue(SEXP value) {
    // An R vector's length; for anything else Rf_length's answer.
    const R_xlen_t length = Rf_isVector(value) ? RSafe::vectorLength(value) : Rf_length(value);
    if (length != 1) throw Rcpp::not_compatible("expecting a single value");
}

void requireNumericLike(SEXP value) {
    if (!isNumericLike(value)) {
        throw Rcpp::not_compatible("not compatible with requested type");
    }
}

// Truncates toward zero. INT_MIN itself is refused because R uses that bit pattern for
// NA_integer_, and the upper bound is computed as a double, where adding 1 cannot overflow:
// 2147483647.9 still gives 2147483647, 2147483648 gives NA.
int intFromDouble(double x) {
    if (std::isnan(x) || x >= INT_MAX + 1.0 || x <= INT_MIN) return NA_INTEGER;
    return static_cast<int>(x);
}

}  // namespace

bool isNumericLike(SEXP value) {
    switch (TYPEOF(value)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
        return true;
    default:
        return false;
    }
}

// A factor is stored as an integer vector of level codes, so the type test alone would let it
// through.
bool isStrictNumber(SEXP value) {
    const int type = TYPEOF(value);
    return (type == REALSXP || type == INTSXP || type == LGLSXP) && !Rf_isFactor(value);
}

double numberAt(SEXP vector, R_xlen_t i) {
    switch (TYPEOF(vector)) {
    case REALSXP:
        return REAL_ELT(vector, i);
    case LGLSXP: {
        int x = LOGICAL_ELT(vector, i);
        return x == NA_LOGICAL ? NA_REAL : static_cast<double>(x);
    }
    case INTSXP: {
        int x = INTEGER_ELT(vector, i);
        // NA_INTEGER is an ordinary int to C++; a bare cast would turn it into -2147483648.
        return x == NA_INTEGER ? NA_REAL : static_cast<double>(x);
    }
    case CPLXSXP: {
        Rcomplex x = COMPLEX_ELT(vector, i);
        // The imaginary part is dropped, so 3+2i reads as 3, but a NaN in either part makes the
        // whole value NA.
        return (std::isnan(x.r) || std::isnan(x.i)) ? NA_REAL : x.r;
    }
    case RAWSXP:
        return static_cast<double>(RAW_ELT(vector, i));
    default:
        return NA_REAL;
    }
}

double doubleAt(SEXP vector, R_xlen_t i) {
    requireNumericLike(vector);
    if (!ALTREP(vector)) return numberAt(vector, i);
    double value = NA_REAL;
    auto body = [&]() { value = numberAt(vector, i); };
    RSafe::run(body);
    return value;
}

Rcpp::Function functionFromR(SEXP value) {
    switch (TYPEOF(value)) {
    case CLOSXP:
    case BUILTINSXP:
    case SPECIALSXP:
        return Rcpp::Function(value);
    default:
        throw Rcpp::not_compatible("cannot convert to function");
    }
}

namespace {

int firstAsInt(SEXP value) {
    switch (TYPEOF(value)) {
    case LGLSXP:
        // Logical NA and integer NA are the same int, so both need no translation here.
        return LOGICAL_ELT(value, 0);
    case INTSXP:
        return INTEGER_ELT(value, 0);
    case RAWSXP:
        return static_cast<int>(RAW_ELT(value, 0));
    default:
        return intFromDouble(numberAt(value, 0));
    }
}

}  // namespace

int intFromR(SEXP value) {
    // Length is judged before type: c("a", "b") reports the single-value message, "a" the type
    // message.
    requireSingleValue(value);
    requireNumericLike(value);
    if (!ALTREP(value)) return firstAsInt(value);
    int result = NA_INTEGER;
    auto body = [&]() { result = firstAsInt(value); };
    RSafe::run(body);
    return result;
}

double doubleFromR(SEXP value) {
    requireSingleValue(value);
    requireNumericLike(value);
    return doubleAt(value, 0);
}

// A plain double vector is wrapped, not copied, so writing to the result would change the caller's
// R object; other inputs give a fresh vector.
Rcpp::NumericVector numericVectorFromR(SEXP value) {
    requireNumericLike(value);
    // An ALTREP vector is copied too: reading it through a data pointer could
    // raise an R error anywhere later.
    if (TYPEOF(value) == REALSXP && !ALTREP(value)) return Rcpp::NumericVector(value);
    const R_xlen_t n = RSafe::vectorLength(value);
    Rcpp::NumericVector converted(RSafe::call([&] { return Rf_allocVector(REALSXP, n); }));
    copyAsDoubles(value, converted.begin(), n);
    return converted;
}

// Neither length is checked: `vector` must hold, and `target` have room for, at least `count`
// values.
void copyAsDoubles(SEXP vector, double* target, R_xlen_t count) {
    if (TYPEOF(vector) == REALSXP && !ALTREP(vector)) {
        const double* values = REAL(vector);
        std::copy(values, values + count, target);
        return;
    }
    // Callers check the type first, and numberAt throws nothing: only R
    // errors can leave the loop.
    RSafe::run([&] {
        for (R_xlen_t i = 0; i < count; ++i) target[i] = numberAt(vector, i);
    });
}

bool isOneNumberPerRow(SEXP answer, int expected) {
    return isStrictNumber(answer) && RSafe::vectorLength(answer) == expected;
}

void requireOneNumberPerRow(SEXP answer, int expected) {
    if (isOneNumberPerRow(answer, expected)) return;
    throw Rcpp::exception(("the fitness function must return " + std::to_string(expected) +
                           " numbers, one per row of the population matrix; it returned " +
                           describeAnswer(answer))
                              .c_str(),
                          false);
}

std::string describeAnswer(SEXP value) {
    if (value == R_NilValue) return "NULL";
    const std::string type = Rf_type2char(TYPEOF(value));
    const std::string article = std::string("aeiou").find(type[0]) == std::string::npos ? "a "
                                                                                         : "an ";
    if (!Rf_isVector(value)) return article + type + " value";
    const long long length = static_cast<long long>(RSafe::vectorLength(value));
    // Complex must be tested before isNumericLike(), which accepts it too and would call it plain
    // values.
    if (TYPEOF(value) == CPLXSXP) {
        return length == 1 ? "a complex number" : std::to_string(length) + " complex numbers";
    }
    if (isNumericLike(value)) return std::to_string(length) + (length == 1 ? " value" : " values");
    // Reached by vectors such as a list of two, described as "a list value of length 2".
    return article + type + " value of length " + std::to_string(length);
}
