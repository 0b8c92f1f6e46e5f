#include "RValueConversion.h"

#include <climits>
#include <string>
#include <cmath>

namespace {

void requireSingleValue(SEXP value) {
    if (Rf_length(value) != 1) throw Rcpp::not_compatible("expecting a single value");
}

void requireNumericLike(SEXP value) {
    if (!isNumericLike(value)) {
        throw Rcpp::not_compatible("not compatible with requested type");
    }
}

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

double doubleAt(SEXP vector, R_xlen_t i) {
    switch (TYPEOF(vector)) {
    case REALSXP:
        return REAL_ELT(vector, i);
    case LGLSXP: {
        int x = LOGICAL_ELT(vector, i);
        return x == NA_LOGICAL ? NA_REAL : static_cast<double>(x);
    }
    case INTSXP: {
        int x = INTEGER_ELT(vector, i);
        return x == NA_INTEGER ? NA_REAL : static_cast<double>(x);
    }
    case CPLXSXP: {
        Rcomplex x = COMPLEX_ELT(vector, i);
        return (std::isnan(x.r) || std::isnan(x.i)) ? NA_REAL : x.r;
    }
    case RAWSXP:
        return static_cast<double>(RAW_ELT(vector, i));
    default:
        throw Rcpp::not_compatible("not compatible with requested type");
    }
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

int intFromR(SEXP value) {
    requireSingleValue(value);
    requireNumericLike(value);
    switch (TYPEOF(value)) {
    case LGLSXP:
        return LOGICAL_ELT(value, 0);
    case INTSXP:
        return INTEGER_ELT(value, 0);
    case RAWSXP:
        return static_cast<int>(RAW_ELT(value, 0));
    default:
        return intFromDouble(doubleAt(value, 0));
    }
}

double doubleFromR(SEXP value) {
    requireSingleValue(value);
    requireNumericLike(value);
    return doubleAt(value, 0);
}

Rcpp::NumericVector numericVectorFromR(SEXP value) {
    requireNumericLike(value);
    if (TYPEOF(value) == REALSXP) return Rcpp::NumericVector(value);
    R_xlen_t n = XLENGTH(value);
    Rcpp::NumericVector converted(Rcpp::no_init(n));
    for (R_xlen_t i = 0; i < n; ++i) converted[i] = doubleAt(value, i);
    return converted;
}

void requireOneNumberPerRow(SEXP answer, int expected) {
    std::string got;
    if (!isNumericLike(answer)) {
        got = answer == R_NilValue ? std::string("NULL")
                                   : std::string("a ") + Rf_type2char(TYPEOF(answer)) + " value";
    } else if (XLENGTH(answer) != expected) {
        got = std::to_string(static_cast<long long>(XLENGTH(answer))) + " values";
    } else {
        return;
    }
    throw Rcpp::exception(("the fitness function must return " + std::to_string(expected) +
                           " numbers, one per row of the population matrix; it returned " + got)
                              .c_str(),
                          false);
}
