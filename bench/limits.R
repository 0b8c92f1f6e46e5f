# The limits of bench.R and bench_batch.R: C++ loops doing only the work no
# implementation of the algorithm can avoid, so that their time is the floor
# for tavelo's. Sourced by both scripts from the repository's folder.
Rcpp::sourceCpp(code = '
#include <Rcpp.h>
using namespace Rcpp;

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
    double sink = 0;
    for (int d = 0; d < draws; ++d) sink += unif_rand();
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
    const int generations = lineRows.size();
    double sink = 0;
    GetRNGstate();
    for (int g = 0; g <= generations; ++g) {
        for (int j = 0; j < P; ++j) {
            SEXP genes = Rf_allocVector(REALSXP, L);
            std::copy(genesTable.begin() + static_cast<R_xlen_t>(j) * L,
                      genesTable.begin() + static_cast<R_xlen_t>(j + 1) * L, REAL(genes));
            SETCADR(call, genes);
            sink += Rf_asReal(Rf_eval(call, R_GlobalEnv));
        }
        if (g == generations) break;
        sink += forecastAndBreed(fcall, L, lineRows[g], drawsPerGeneration);
    }
    PutRNGstate();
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
    const int generations = lineRows.size();
    double sink = 0;
    GetRNGstate();
    for (int g = 0; g <= generations; ++g) {
        SEXP population = Rf_allocMatrix(REALSXP, P, L);
        std::copy(genesTable.begin(), genesTable.end(), REAL(population));
        SETCADR(call, population);
        SEXP answers = Rf_eval(call, R_GlobalEnv);
        for (int j = 0; j < P; ++j) sink += REAL(answers)[j];
        if (g == generations) break;
        sink += forecastAndBreed(fcall, L, lineRows[g], drawsPerGeneration);
    }
    PutRNGstate();
    UNPROTECT(2);
    return sink;
}
')

# Expected draws of one generation: floor((P - elitism - 1) / 2) + 1 breeding
# passes of 4 tournament draws, L crossover tests, 2 L mutation tests, and
# one more draw per crossed and per mutated gene.
draws_per_generation <- function(P, L, elitism, crossover_prob, mutation_prob) {
  passes <- floor((P - elitism - 1) / 2) + 1
  passes * (4 + 3 * L + crossover_prob * L + 2 * mutation_prob * L)
}
