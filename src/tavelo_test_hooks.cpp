#include "no_fused_multiply_add.h"

// Entry points for the package's own tests only: they reach into the
// chromosome registry, the run's random stream and the native forecast,
// which no user-facing door exposes on its own.

#include <Rcpp.h>

#include <memory>
#include <string>

#include "Chromosome.h"
#include "ForecastIntake.h"
#include "MersenneTwister.h"
#include "RFunctionCall.h"
#include "RSafeApi.h"
#include "RValueConversion.h"
#include "RandomStream.h"
#include "RunInProgress.h"
#include "entry_points.h"

// The number of chromosomes the registry holds: 0 between runs, whatever
// way the last one ended. For the package's tests.
extern "C" SEXP tavelo_registered_chromosomes() {
    BEGIN_RCPP
    const double count = static_cast<double>(Chromosome::chromosomesEverCreated.size());
    return RSafe::call([&] { return Rf_ScalarReal(count); });
    END_RCPP
}

// For the package's tests: `n` uniform numbers drawn as a run draws them,
// with `callback` (NULL or an R function of no arguments) called after every
// `every` draws, as a run calls its fitness function. Returns the draws and,
// for each, whether the package's own generator made it.
extern "C" SEXP tavelo_draw_uniforms(SEXP nSEXP, SEXP everySEXP, SEXP callbackSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    RunInProgress run;
    result = RunInProgress::settlingRandomStream([&]() -> Rcpp::RObject {
        const int n = intFromR(nSEXP);
        const int every = intFromR(everySEXP);
        if (n == NA_INTEGER || n < 0 || every == NA_INTEGER || every < 1) {
            throw Rcpp::exception("n must be at least 0 and every at least 1", false);
        }
        // Every element is written below.
        Rcpp::NumericVector draws(RSafe::call([&] { return Rf_allocVector(REALSXP, n); }));
        Rcpp::LogicalVector own(RSafe::call([&] { return Rf_allocVector(LGLSXP, n); }));
        std::unique_ptr<RFunctionCall> callback;
        if (callbackSEXP != R_NilValue) {
            callback.reset(new RFunctionCall(functionFromR(callbackSEXP), 0));
        }
        for (int i = 0; i < n; ++i) {
            if (callback && i > 0 && i % every == 0) callback->invoke();
            own[i] = RandomStream::usesOwnGenerator();
            draws[i] = RandomStream::uniform();
        }
        return RSafe::call([&]() -> SEXP {
            return Rcpp::List::create(Rcpp::Named("draws") = draws, Rcpp::Named("own") = own);
        });
    });
    return result;
    END_RCPP
}

// For the package's tests: which instructions twist and temper the package's
// generator's blocks, "portable", "sse2" or "avx2". With `which` a string,
// uses those (or the widest of them this processor has, for "best") from
// now on; returns the name of those in use before the call.
extern "C" SEXP tavelo_generator_instructions(SEXP whichSEXP) {
    BEGIN_RCPP
    typedef MersenneTwister::Instructions Instructions;
    const char* names[] = {"best", "portable", "sse2", "avx2"};
    const Instructions before = MersenneTwister::instructionsInUse();
    if (whichSEXP != R_NilValue) {
        if (TYPEOF(whichSEXP) != STRSXP || XLENGTH(whichSEXP) != 1) {
            throw Rcpp::exception("which must be NULL or one string", false);
        }
        const std::string which = CHAR(STRING_ELT(whichSEXP, 0));
        int chosen = 0;
        while (chosen < 4 && which != names[chosen]) ++chosen;
        if (chosen == 4) {
            throw Rcpp::exception("which must be best, portable, sse2 or avx2", false);
        }
        MersenneTwister::useInstructions(static_cast<Instructions>(chosen));
    }
    return RSafe::call([&] { return Rf_mkString(names[static_cast<int>(before)]); });
    END_RCPP
}

// For the package's tests: the native linear trend of a father line given
// as a matrix (one row per chromosome, oldest first, the best last), with
// the draws a run would make, to hold it to forecast_linear_trend().
extern "C" SEXP tavelo_native_linear_trend(SEXP ancestrySEXP, SEXP stepsSEXP,
                                           SEXP probabilitySEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    RunInProgress run;
    result = RunInProgress::settlingRandomStream([&]() -> Rcpp::RObject {
        if (TYPEOF(ancestrySEXP) != REALSXP || !Rf_isMatrix(ancestrySEXP) ||
            Rf_nrows(ancestrySEXP) < 1) {
            throw Rcpp::exception("ancestry must be a double matrix with a row", false);
        }
        const int rows = Rf_nrows(ancestrySEXP);
        const int genes = Rf_ncols(ancestrySEXP);
        const double* cells = REAL(ancestrySEXP);
        struct Cleanup {
            ~Cleanup() { Chromosome::deleteRegistered(); }
        } cleanup;
        Chromosome* father = nullptr;
        for (int i = 0; i < rows; ++i) {
            Chromosome* c = new (genes) Chromosome(genes);
            for (int j = 0; j < genes; ++j) c->setGene(j, cells[i + static_cast<R_xlen_t>(rows) * j]);
            c->setFather(father);
            father = c;
        }
        Rcpp::NumericVector out(RSafe::call([&] { return Rf_allocVector(REALSXP, genes); }));
        ForecastIntake::linearTrend(father, intFromR(stepsSEXP), doubleFromR(probabilitySEXP),
                                    out.begin());
        return out;
    });
    return result;
    END_RCPP
}

