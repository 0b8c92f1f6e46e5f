#include "forecasting_ga.h"
#include "Chromosome.h"
#include "Population.h"
#include "RFunctionCall.h"
#include "RValueConversion.h"
#include "RunRecorder.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::string describe(int value) {
    return value == NA_INTEGER ? std::string("NA") : std::to_string(value);
}

[[noreturn]] void refuse(const std::string& message) {
    throw Rcpp::exception(message.c_str(), false);
}

// Limits the algorithm relies on, checked before anything is allocated.
void refuseUnsupportedArguments(int chromosomeLength, const Rcpp::NumericVector& maxValues,
                                const Rcpp::NumericVector& minValues, int elitism,
                                int populationSize, int iterations) {
    if (chromosomeLength == NA_INTEGER || chromosomeLength < 0) {
        refuse("chromosomeLength must be at least 0 (got " + describe(chromosomeLength) + ")");
    }
    if (maxValues.size() < chromosomeLength) {
        refuse("maxValues must hold at least chromosomeLength = " +
               std::to_string(chromosomeLength) + " values (got " +
               std::to_string(maxValues.size()) + ")");
    }
    if (minValues.size() < chromosomeLength) {
        refuse("minValues must hold at least chromosomeLength = " +
               std::to_string(chromosomeLength) + " values (got " +
               std::to_string(minValues.size()) + ")");
    }
    if (populationSize == NA_INTEGER || populationSize < 0) {
        refuse("populationSize must be at least 0 (got " + describe(populationSize) + ")");
    }
    if (iterations >= 1 && populationSize == 0) {
        refuse("populationSize must be at least 1 when iterations >= 1 (got 0)");
    }
    if (iterations >= 1 && elitism != NA_INTEGER && elitism >= populationSize) {
        refuse("elitism must be below populationSize = " + std::to_string(populationSize) +
               " when iterations >= 1 (got " + std::to_string(elitism) + ")");
    }
}

// The two bound arrays that every chromosome of the run points at; they
// outlive the population, which is declared after them.
class BoundArrays {
public:
    BoundArrays(const Rcpp::NumericVector& maxSource, const Rcpp::NumericVector& minSource,
                int length)
        : maxValues(allocateDoubles(length)), minValues(nullptr) {
        try {
            minValues = allocateDoubles(length);
        } catch (...) {
            std::free(maxValues);
            throw;
        }
        for (int i = 0; i < length; ++i) {
            maxValues[i] = maxSource[i];
            minValues[i] = minSource[i];
        }
    }
    ~BoundArrays() {
        std::free(maxValues);
        std::free(minValues);
    }
    BoundArrays(const BoundArrays&) = delete;
    BoundArrays& operator=(const BoundArrays&) = delete;

    double* const maxValues;
    double* minValues;
};

// Frees whatever the registry still holds when the run ends, so that a
// population constructor that failed part-way leaves nothing behind.
struct RegistryCleanup {
    ~RegistryCleanup() { Chromosome::deleteRegistered(); }
};

const double* genesOfChromosome(void* population, int index) {
    return static_cast<Population*>(population)->getChromosome(index)->getGenes();
}

// Takes an answer that is exactly one number; anything else ends the pass,
// and the conversion outside R's unwind protection gives the error.
bool storeSingleNumber(void* population, int index, SEXP answer) {
    if (!isNumericLike(answer) || XLENGTH(answer) != 1) return false;
    // A plain double, the usual answer, is read directly; the rest (other
    // number types, ALTREP vectors) go through R's coercion rules.
    const double value = TYPEOF(answer) == REALSXP && !ALTREP(answer) ? REAL(answer)[0]
                                                                      : doubleAt(answer, 0);
    static_cast<Population*>(population)->setFitness(index, value);
    return true;
}

void scoreEachChromosome(Population& population, RFunctionCall& fitnessCall) {
    const int size = population.getPopulationSize();
    if (size == 0) return;
    const int length = population.getChromosome(0)->getLength();
    int scored = fitnessCall.invokeSeriesWithFreshVectors(0, size, length, &genesOfChromosome,
                                                          &storeSingleNumber, &population);
    if (scored < size) population.setFitness(scored, doubleFromR(fitnessCall.lastAnswer()));
}

void scoreWholePopulation(Population& population, RFunctionCall& fitnessCall) {
    const int size = population.getPopulationSize();
    fitnessCall.setArgument(0, population.getPopulationAsRcppMatrix());
    SEXP answers = fitnessCall.invoke();
    requireOneNumberPerRow(answers, size);
    for (int j = 0; j < size; ++j) population.setFitness(j, doubleAt(answers, j));
}

void scorePopulation(Population& population, RFunctionCall& fitnessCall,
                     const RunOptions& options) {
    if (options.scoreWholePopulation) {
        scoreWholePopulation(population, fitnessCall);
    } else {
        scoreEachChromosome(population, fitnessCall);
    }
    if (options.recorder) options.recorder->afterScoring(population);
}

}  // namespace

Rcpp::NumericVector forecasting_ga(Rcpp::Function fitnessFunction, int chromosomeLength,
                                   Rcpp::NumericVector maxValues, Rcpp::NumericVector minValues,
                                   double crossoverProb, double mutationProb, double forecastProb,
                                   int elitism, int populationSize, int iterations,
                                   int forecastParameter, Rcpp::Function forecastFunction) {
    return forecasting_ga(fitnessFunction, chromosomeLength, maxValues, minValues, crossoverProb,
                          mutationProb, forecastProb, elitism, populationSize, iterations,
                          forecastParameter, forecastFunction, RunOptions());
}

Rcpp::NumericVector forecasting_ga(Rcpp::Function fitnessFunction, int chromosomeLength,
                                   Rcpp::NumericVector maxValues, Rcpp::NumericVector minValues,
                                   double crossoverProb, double mutationProb, double forecastProb,
                                   int elitism, int populationSize, int iterations,
                                   int forecastParameter, Rcpp::Function forecastFunction,
                                   const RunOptions& options) {
    refuseUnsupportedArguments(chromosomeLength, maxValues, minValues, elitism, populationSize,
                               iterations);
    BoundArrays bounds(maxValues, minValues, chromosomeLength);
    RegistryCleanup cleanup;
    std::unique_ptr<Population> population(
        new Population(populationSize, chromosomeLength, bounds.maxValues, bounds.minValues));
    population->setCrossoverProb(crossoverProb);
    population->setMutationProb(mutationProb);
    population->setForecastProb(forecastProb);
    population->setElitism(elitism);

    RFunctionCall fitnessCall(fitnessFunction, 1);
    for (int generation = 0; generation < iterations; ++generation) {
        scorePopulation(*population, fitnessCall, options);
        population->TournamentSelection(forecastFunction, forecastProb, forecastParameter);
    }
    scorePopulation(*population, fitnessCall, options);
    population->sortPopulation();
    if (options.recorder) options.recorder->afterSorting(*population);
    Rcpp::NumericMatrix result = population->getPopulationAsRcppMatrix();
    return result;
}
