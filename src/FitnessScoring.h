#ifndef TAVELO_FITNESSSCORING_H
#define TAVELO_FITNESSSCORING_H

#include <Rcpp.h>

class Population;
class RFunctionCall;

// The scoring passes: the fitness protocol between the run and the user's
// fitness function, and what an answer must be.
//
// A pass scores the first `limit` chromosomes of the population (all of
// them unless a call budget ends the run within this pass) and leaves the
// others unscored with fitness NA, so that they rank last. Per chromosome,
// the function gets a fresh double vector of genes and must return one
// number; with `wholePopulation`, it gets the first `limit` rows as a matrix
// and must return one number per row.
//
// A refused answer ends the run with an R error and stores nothing for that
// chromosome. With `describeRefusals` (the R interface) the error is a
// sentence naming the chromosome and the generation, and complex answers are
// refused too; without it (the documented entry point) the errors are the
// plain conversion texts "expecting a single value" and "not compatible with
// requested type".
struct ScoringRules {
    bool wholePopulation = false;
    bool describeRefusals = false;
};

void scorePass(Population& population, RFunctionCall& fitnessCall, const ScoringRules& rules,
               int limit, int generation);

// What an answer of the per-chromosome fitness is. This decides alone: the
// pass stores what it accepts and refuses through the message that belongs
// to the verdict, without converting the answer a second time.
enum class FitnessAnswer { Number, NotSingle, NotNumber };
FitnessAnswer classifyFitnessAnswer(SEXP answer, bool refuseComplex);

#endif
