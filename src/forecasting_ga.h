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

// The same run, reporting every scoring pass and the final order to
// `recorder` (which may be null).
Rcpp::NumericVector forecasting_ga(Rcpp::Function fitnessFunction, int chromosomeLength,
                                   Rcpp::NumericVector maxValues, Rcpp::NumericVector minValues,
                                   double crossoverProb, double mutationProb, double forecastProb,
                                   int elitism, int populationSize, int iterations,
                                   int forecastParameter, Rcpp::Function forecastFunction,
                                   RunRecorder* recorder);

#endif
