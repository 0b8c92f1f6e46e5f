/*
 * Keeps one process-wide record of the last failed callback, which asR() turns into an R list.
 */
#include "CallbackFailure.h"
#include "RSafeApi.h"

CallbackFailure::Callback CallbackFailure::last = CallbackFailure::Callback::None;
int CallbackFailure::lastGeneration = -1;
int CallbackFailure::lastChromosome = -1;

Rcpp::RObject CallbackFailure::asR() {
    if (last == Callback::None) return Rcpp::RObject();
    // Whatever is not tested here is named "monitor", so a new enumerator needs its own case.
    const char* name = last == Callback::Fitness    ? "fitness"
                       : last == Callback::Forecast ? "forecast"
                                                    : "monitor";
    return RSafe::build([&]() -> SEXP {
        // A failed whole-population call is recorded as chromosome 0 and gives NA; 3 stays 3.
        return Rcpp::List::create(
            Rcpp::Named("callback") = name, Rcpp::Named("generation") = lastGeneration,
            Rcpp::Named("chromosome") = lastChromosome > 0 ? lastChromosome : NA_INTEGER);
    });
}
