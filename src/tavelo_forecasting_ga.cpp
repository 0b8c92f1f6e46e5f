#include <Rcpp.h>

#include "RValueConversion.h"
#include "RandomStream.h"
#include "forecasting_ga.h"

namespace {

// The registry of chromosomes is process-wide, so a run started from inside
// a callback of another run would free the outer run's chromosomes.
class RunInProgress {
public:
    RunInProgress() {
        if (active) {
            throw Rcpp::exception(
                "a tavelo run is already in progress; a callback cannot start another run", false);
        }
        active = true;
    }
    ~RunInProgress() { active = false; }

private:
    static bool active;
};

bool RunInProgress::active = false;

}  // namespace

// The .Call entry point. The arguments are converted from the last to the
// first, so the first failing conversion from the end decides the message.
extern "C" SEXP tavelo_forecasting_ga(SEXP fitnessFunctionSEXP, SEXP chromosomeLengthSEXP,
                                      SEXP maxValuesSEXP, SEXP minValuesSEXP,
                                      SEXP crossoverProbSEXP, SEXP mutationProbSEXP,
                                      SEXP forecastProbSEXP, SEXP elitismSEXP,
                                      SEXP populationSizeSEXP, SEXP iterationsSEXP,
                                      SEXP forecastParameterSEXP, SEXP forecastFunctionSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    RunInProgress run;
    RandomStream::startRun();
    Rcpp::Function forecastFunction = functionFromR(forecastFunctionSEXP);
    int forecastParameter = intFromR(forecastParameterSEXP);
    int iterations = intFromR(iterationsSEXP);
    int populationSize = intFromR(populationSizeSEXP);
    int elitism = intFromR(elitismSEXP);
    double forecastProb = doubleFromR(forecastProbSEXP);
    double mutationProb = doubleFromR(mutationProbSEXP);
    double crossoverProb = doubleFromR(crossoverProbSEXP);
    Rcpp::NumericVector minValues = numericVectorFromR(minValuesSEXP);
    Rcpp::NumericVector maxValues = numericVectorFromR(maxValuesSEXP);
    int chromosomeLength = intFromR(chromosomeLengthSEXP);
    Rcpp::Function fitnessFunction = functionFromR(fitnessFunctionSEXP);
    result = forecasting_ga(fitnessFunction, chromosomeLength, maxValues, minValues,
                            crossoverProb, mutationProb, forecastProb, elitism, populationSize,
                            iterations, forecastParameter, forecastFunction);
    return result;
    END_RCPP
}
