#ifndef TAVELO_TAVELO_KNOWN_VALUES_H
#define TAVELO_TAVELO_KNOWN_VALUES_H

#include <Rcpp.h>

#include "KnownValues.h"

// The R interface's handles to tables of scored points: the search makes
// one with tavelo_known_values() and hands it to every run of its epochs.

// The table behind an R handle from tavelo_known_values(), for points of
// `genes` genes.
KnownValues* knownValuesTable(SEXP handle, int genes);

#endif
