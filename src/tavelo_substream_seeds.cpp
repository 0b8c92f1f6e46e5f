#include <Rcpp.h>

#include <cstdint>

#include "LEcuyerSubstreams.h"
#include "RSafeApi.h"
#include "entry_points.h"

// The L'Ecuyer-CMRG seeds of `count` consecutive substreams, the first
// being `seed` itself (a `.Random.seed` of that kind, seven integers), each
// next one what parallel::nextRNGSubStream() makes of the one before: the
// seeds that the rows of one scoring pass on workers draw from.
extern "C" SEXP tavelo_substream_seeds(SEXP seedSEXP, SEXP countSEXP) {
    BEGIN_RCPP
    if (TYPEOF(seedSEXP) != INTSXP || XLENGTH(seedSEXP) != 7 || INTEGER(seedSEXP)[0] % 100 != 7 ||
        TYPEOF(countSEXP) != INTSXP || XLENGTH(countSEXP) != 1 ||
        INTEGER(countSEXP)[0] == NA_INTEGER || INTEGER(countSEXP)[0] < 0) {
        throw Rcpp::exception(
            "tavelo_substream_seeds needs a L'Ecuyer-CMRG seed and a count of at least 0", false);
    }
    const int count = INTEGER(countSEXP)[0];
    const int kind = INTEGER(seedSEXP)[0];
    std::uint32_t state[6];
    for (int k = 0; k < 6; ++k) state[k] = static_cast<std::uint32_t>(INTEGER(seedSEXP)[k + 1]);
    return RSafe::call([&] {
        SEXP seeds = PROTECT(Rf_allocVector(VECSXP, count));
        for (int i = 0; i < count; ++i) {
            if (i > 0) LEcuyerSubstreams::advance(state);
            SEXP seed = Rf_allocVector(INTSXP, 7);
            SET_VECTOR_ELT(seeds, i, seed);
            INTEGER(seed)[0] = kind;
            for (int k = 0; k < 6; ++k) INTEGER(seed)[k + 1] = static_cast<int>(state[k]);
        }
        UNPROTECT(1);
        return seeds;
    });
    END_RCPP
}
