// The C++ loops of bench/speed/limits.R: the work no implementation of the
// algorithm can avoid. Compiled by limits.R with src/ on the include path.
#include <Rcpp.h>

#include <cstdint>
#include <cstring>

#include "MersenneTwister.h"
#include "MersenneTwister.cpp"

using namespace Rcpp;

// The fastest exact draws: R's Mersenne-Twister stream from the package's
// own generator, loaded from .Random.seed before a loop and written back
// after it. Without such a state the loop refuses to run rather than
// measure something else.
//
// Draws made natively stay one stream with the callbacks' only if the state
// is written out (and loaded into R's library, where compiled code draws
// from) before a callback that follows native draws, and looked at after
// the callbacks, which may have drawn or reseeded: once per generation
// before the scoring pass (the breeding drew since the last write), and a
// look at .Random.seed after the scoring pass and after the forecast call.
// The loops do both, as any exact run must; a callback that did change the
// state would make the loop stop, since it measures draws it cannot redo.
static MersenneTwister generator;
static SEXP writtenSeed = nullptr;

static SEXP seedSymbol() {
    return Rf_install(".Random.seed");
}

static SEXP seedAnchor() {
    static SEXP anchor = nullptr;
    if (anchor == nullptr) {
        anchor = Rf_allocVector(VECSXP, 1);
        R_PreserveObject(anchor);
    }
    return anchor;
}

static void loadGenerator() {
    GetRNGstate();
    PutRNGstate();
    SEXP seed = Rf_findVarInFrame(R_GlobalEnv, seedSymbol());
    if (TYPEOF(seed) != INTSXP || XLENGTH(seed) != 626 || INTEGER(seed)[0] % 100 != 3 ||
        INTEGER(seed)[1] < 0) {
        Rcpp::stop("the limit needs R's Mersenne-Twister generator");
    }
    SET_VECTOR_ELT(seedAnchor(), 0, seed);
    writtenSeed = seed;
    const int position = INTEGER(seed)[1] == 0 ? 624 : INTEGER(seed)[1];
    std::uint32_t words[624];
    std::memcpy(words, INTEGER(seed) + 2, sizeof(words));
    generator.load(position, words);
}

// The state out to .Random.seed and into R's library: before every scoring
// pass that follows draws, and at the end of a loop.
static void writeGenerator() {
    SEXP seed = PROTECT(Rf_allocVector(INTSXP, 626));
    INTEGER(seed)[0] = INTEGER(VECTOR_ELT(seedAnchor(), 0))[0];
    INTEGER(seed)[1] = generator.getPosition();
    std::memcpy(INTEGER(seed) + 2, generator.getWords(), 624 * sizeof(int));
    Rf_defineVar(seedSymbol(), seed, R_GlobalEnv);
    SET_VECTOR_ELT(seedAnchor(), 0, seed);
    writtenSeed = seed;
    UNPROTECT(1);
    GetRNGstate();
}

static void lookAfterCallbacks() {
    if (Rf_findVarInFrame(R_GlobalEnv, seedSymbol()) != writtenSeed) {
        Rcpp::stop("the limit's callbacks must not change .Random.seed");
    }
}

// A call of the forecast function as the run makes it: the best genes, the
// ancestry matrix, the parameter, the probability and 5.
static SEXP forecastCall(SEXP forecast) {
    return Rf_lcons(forecast, Rf_list5(R_NilValue, R_NilValue, Rf_ScalarInteger(1),
                                       Rf_ScalarReal(0.5), Rf_ScalarInteger(5)));
}

// The rest of a generation: one forecast call with a fresh vector and a
// matrix of `rows` rows, then the uniform draws of the breeding passes.
static double forecastAndBreed(SEXP fcall, int L, int rows, double draws) {
    SETCADR(fcall, Rf_allocVector(REALSXP, L));
    SEXP matrix = Rf_allocMatrix(REALSXP, rows, L);
    std::fill(REAL(matrix), REAL(matrix) + static_cast<R_xlen_t>(rows) * L, 0.5);
    SETCADDR(fcall, matrix);
    Rf_eval(fcall, R_GlobalEnv);
    lookAfterCallbacks();
    double sink = 0;
    MersenneTwister::Run run(generator);
    for (int d = 0; d < draws; ++d) sink += run.next();
    return sink;
}

// The generations of a run: a scoring pass (`score`), then for every row of
// lineRows the forecast call and the draws of the breeding, then a last
// scoring pass; the generator is loaded before and written back after, and
// the state goes out before every scoring pass that follows draws.
template <typename Score>
static double generationsOf(SEXP fcall, int L, const IntegerVector& lineRows,
                            double drawsPerGeneration, Score score) {
    const int generations = lineRows.size();
    double sink = 0;
    loadGenerator();
    for (int g = 0; g <= generations; ++g) {
        if (g > 0) writeGenerator();
        sink += score();
        lookAfterCallbacks();
        if (g == generations) break;
        sink += forecastAndBreed(fcall, L, lineRows[g], drawsPerGeneration);
    }
    writeGenerator();
    return sink;
}

// Per-chromosome scoring: P fitness calls per generation on fresh gene
// vectors, copied from a table of values spread over the bounds (column j
// for call j), since what a fitness such as Rastrigin costs depends on the
// values it sees. lineRows[g] is the number of rows of the ancestry matrix
// the run passed at generation g.
// [[Rcpp::export]]
double limitLoop(SEXP fitness, SEXP forecast, int P, int L, NumericMatrix genesTable,
                 IntegerVector lineRows, double drawsPerGeneration) {
    SEXP call = PROTECT(Rf_lang2(fitness, R_NilValue));
    SEXP fcall = PROTECT(forecastCall(forecast));
    double sink = generationsOf(fcall, L, lineRows, drawsPerGeneration, [&]() {
        double scores = 0;
        for (int j = 0; j < P; ++j) {
            SEXP genes = Rf_allocVector(REALSXP, L);
            std::copy(genesTable.begin() + static_cast<R_xlen_t>(j) * L,
                      genesTable.begin() + static_cast<R_xlen_t>(j + 1) * L, REAL(genes));
            SETCADR(call, genes);
            scores += Rf_asReal(Rf_eval(call, R_GlobalEnv));
        }
        return scores;
    });
    UNPROTECT(2);
    return sink;
}

// Whole-population scoring: one fitness call per generation on a fresh
// population matrix copied from genesTable (P rows, L columns).
// [[Rcpp::export]]
double batchLimitLoop(SEXP fitness, SEXP forecast, NumericMatrix genesTable,
                      IntegerVector lineRows, double drawsPerGeneration) {
    const int P = genesTable.nrow();
    const int L = genesTable.ncol();
    SEXP call = PROTECT(Rf_lang2(fitness, R_NilValue));
    SEXP fcall = PROTECT(forecastCall(forecast));
    double sink = generationsOf(fcall, L, lineRows, drawsPerGeneration, [&]() {
        SEXP population = Rf_allocMatrix(REALSXP, P, L);
        std::copy(genesTable.begin(), genesTable.end(), REAL(population));
        SETCADR(call, population);
        SEXP answers = Rf_eval(call, R_GlobalEnv);
        double scores = 0;
        for (int j = 0; j < P; ++j) scores += REAL(answers)[j];
        return scores;
    });
    UNPROTECT(2);
    return sink;
}
