#ifndef TAVELO_FORECASTING_GA_H
#define TAVELO_FORECASTING_GA_H

#include <Rcpp.h>

class RunRecorder;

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
    // Score each pass with one call of the fitness function on the whole
    // population as a matrix (one row per chromosome, in the population's
    // order) instead of one call per chromosome. It draws nothing itself, so
    // a deterministic fitness gives the same run either way.
    bool scoreWholePopulation = false;
    // Start points, `suggestionCount` rows of an R matrix (column-major, one
    // row per point) that replace the genes of the first founders once all
    // founders are drawn, so the random draws are those of a run without them.
    const double* suggestions = nullptr;
    int suggestionCount = 0;
    // A refused answer of the per-chromosome fitness is described in a
    // sentence that names the chromosome and the generation, and complex
    // answers are refused, instead of the plain conversion messages.
    bool describeRefusals = false;
};

// The same run with those options.
Rcpp::NumericVector forecasting_ga(Rcpp::Function fitnessFunction, int chromosomeLength,
                                   Rcpp::NumericVector maxValues, Rcpp::NumericVector minValues,
                                   double crossoverProb, double mutationProb, double forecastProb,
                                   int elitism, int populationSize, int iterations,
                                   int forecastParameter, Rcpp::Function forecastFunction,
                                   const RunOptions& options);

#endif
