#ifndef TAVELO_FITNESSSCORING_H
#define TAVELO_FITNESSSCORING_H

#include <Rcpp.h>
#include <vector>

class KnownValues;
class Population;
class RFunctionCall;

// The scoring passes: the fitness protocol between the run and the user's
// fitness function, and what an answer must be.
//
// A pass makes at most `allowance` fitness calls (fewer than the population
// only when a call budget ends the run within this pass) and leaves the
// chromosomes it had no call for unscored with fitness NA, so that they rank
// last. Per chromosome, the function gets a fresh double vector of genes and
// must return one number; with `wholePopulation`, it gets the rows it is to
// score as a matrix and must return one number per row.
//
// Without `known` (the documented entry point) every chromosome is scored in
// every pass, the first `allowance` of them in population order. With it,
// a chromosome whose genes are a point the run has scored takes that
// point's value without a call, and a point that occurs twice in one pass is
// called once; the calls go to the other chromosomes in population order.
// For a deterministic fitness the values, and so the run, are the same.
// With a `known` table that averages (a noisy fitness), every chromosome is
// scored as without one, each answer joins the values seen at its point, and
// the chromosome's fitness is their mean.
//
// A refused answer ends the run with an R error and stores nothing for that
// chromosome. With `describeRefusals` (the R interface) the error is a
// sentence naming the chromosome and the generation, and only double,
// integer and logical answers are numbers (see classifyFitnessAnswer);
// without it (the documented entry point) the errors are the plain
// conversion texts "expecting a single value" and "not compatible with
// requested type".
//
// `integerGenes` (0-based) are whole numbers: before a pass looks up or
// calls for any chromosome, each of those genes is rounded to the nearest
// whole number (halves to even) within its bounds, so that the fitness sees
// whole numbers and points that round alike are one point of `known`.
// Rounding draws nothing.
//
// With `violations` (a run with constraints) the fitness answers two
// numbers per chromosome, its fitness and its violation of the constraints
// (0 when it satisfies them); with `wholePopulation`, the fitness of every
// row and then the violation of every row. The R interface makes those
// answers itself, so they are not judged as a user's answer is. A
// chromosome left unscored gets an infinite violation: it ranks last.
struct ScoringRules {
    bool wholePopulation = false;
    bool describeRefusals = false;
    KnownValues* known = nullptr;
    std::vector<int> integerGenes;
    bool violations = false;
    // The R interface's runs hand a fitness call the last call's argument
    // vector when no R code kept it (a malloc and a larger heap to collect
    // less per call); the documented entry point gives every call a fresh one.
    bool reusesUnsharedArgument = false;
};

// What a pass did: the calls it made, the values it took from `known`,
// whether every chromosome got a value (false when the allowance ran out),
// and the position of the chromosome of each call, in call order (empty
// when the calls went to the first `calls` positions).
struct PassOutcome {
    int calls;
    int reused;
    bool complete;
    std::vector<int> called;

    int calledPosition(int call) const { return called.empty() ? call : called[call]; }
};

// The calls of a pass whose answers were stored as they came in, so that a
// pass an error or an interrupt ends still says how many calls it made and,
// with `keepPositions`, which chromosomes they scored (their positions
// before the pass's sort, as PassOutcome gives them): a run that logs its
// calls goes on with those calls in its log.
struct AnsweredCalls {
    int count = 0;
    bool keepPositions = false;
    std::vector<int> positions;
};

// `answered`, when given, is filled with the calls whose answers were
// stored as they came in. With a table that averages, the first `observed`
// chromosomes were scored by an earlier, unfinished scoring of this pass,
// and are not called again.
PassOutcome scorePass(Population& population, RFunctionCall& fitnessCall,
                      const ScoringRules& rules, int allowance, int generation,
                      AnsweredCalls* answered = nullptr, int observed = 0);

// What an answer of the fitness is. This decides alone, for every path of
// the R interface (its refinement and its workers ask it through
// tavelo_fitness_answer_is_number): the pass stores what it accepts and
// refuses through the message that belongs to the verdict, without
// converting the answer a second time. `strict` (the R interface) takes
// double, integer and logical values only, not factors, raw bytes or
// complex numbers; without it (the documented entry point) every type R
// coerces to a number counts.
enum class FitnessAnswer { Number, NotSingle, NotNumber };
FitnessAnswer classifyFitnessAnswer(SEXP answer, bool strict);

#endif
