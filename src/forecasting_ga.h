#ifndef TAVELO_FORECASTING_GA_H
#define TAVELO_FORECASTING_GA_H

#include <Rcpp.h>

#include "FitnessScoring.h"

class ForecastIntake;
class RunRecorder;
class RunState;

// One complete run of the forecasting genetic algorithm; returns the final
// population as a matrix, one chromosome per row, the smallest fitness first.
Rcpp::NumericVector forecasting_ga(Rcpp::Function fitnessFunction, int chromosomeLength,
                                   Rcpp::NumericVector maxValues, Rcpp::NumericVector minValues,
                                   double crossoverProb, double mutationProb, double forecastProb,
                                   int elitism, int populationSize, int iterations,
                                   int forecastParameter, Rcpp::Function forecastFunction);

// What the R interface may ask of a run beyond the twelve arguments.
struct RunOptions {
    // Told of every scoring pass and of the final order; may be null.
    RunRecorder* recorder = nullptr;
    // How the passes call the fitness function, read its answers and reuse
    // the values of known points (see FitnessScoring.h). Scoring the whole
    // population at once draws nothing itself, so a deterministic fitness
    // gives the same run either way.
    ScoringRules scoring;
    // Start points, `suggestionCount` rows of an R matrix (column-major, one
    // row per point) that replace the genes of the first founders once all
    // founders are drawn, so the random draws are those of a run without them.
    const double* suggestions = nullptr;
    int suggestionCount = 0;
    // Delete between generations the chromosomes no later step can reach,
    // so that memory follows the population and its father lines, not the
    // number of generations. The run is the same either way.
    bool deleteUnreachable = false;
    // Null, or what makes the forecast chromosome (see ForecastIntake).
    ForecastIntake* forecastIntake = nullptr;
    // Null, or a saved run to go on with instead of drawing founders (the
    // suggestions are then ignored): its population, its record (into the
    // recorder, which must then be set) and `startAllowance`, the fitness
    // calls its next pass may make (for an unscored state, the pass scored
    // again), in place of the answer the run gave before that pass. The
    // generator state is the caller's to restore.
    const RunState* start = nullptr;
    int startAllowance = 0;
    // Null, or where the run leaves its state once it ends (before the
    // final sort, which would change the order of ties): scored when its
    // last pass was complete, unscored when a budget cut it short.
    RunState* finalState = nullptr;
    // Null, or where a run that fails (an error or an interrupt in a
    // callback, say) leaves the state of its last step: unscored when the
    // failure came during a scoring pass, scored otherwise. Needs the
    // recorder.
    RunState* stoppedState = nullptr;
};

// The state of the run in progress, as a scored state of its current
// generation (an R list, see RunState), or R_NilValue when no run with a
// recorder is in progress: for a callback after a scoring pass that saves
// the run.
Rcpp::RObject currentRunState();

// The population of the run in progress in its order, as
// list(genes = matrix, fitness, violation), or R_NilValue: for a monitor
// that is shown the population after a scoring pass.
Rcpp::RObject currentPopulation();

// The same run with those options.
Rcpp::NumericVector forecasting_ga(Rcpp::Function fitnessFunction, int chromosomeLength,
                                   Rcpp::NumericVector maxValues, Rcpp::NumericVector minValues,
                                   double crossoverProb, double mutationProb, double forecastProb,
                                   int elitism, int populationSize, int iterations,
                                   int forecastParameter, Rcpp::Function forecastFunction,
                                   const RunOptions& options);

#endif
