#include "no_fused_multiply_add.h"

#include "forecasting_ga.h"

#include "KnownValues.h"
#include "Chromosome.h"
#include "FitnessScoring.h"
#include "Population.h"
#include "RFunctionCall.h"
#include "RSafeApi.h"
#include "RValueConversion.h"
#include "RunRecorder.h"
#include "RunState.h"
#include "ForecastIntake.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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
    // NA stands for NA, NaN, infinities and values beyond the integer range.
    if (iterations == NA_INTEGER) {
        refuse("iterations must be a whole number within the integer range (got NA)");
    }
    if (elitism == NA_INTEGER) {
        refuse("elitism must be a whole number within the integer range (got NA)");
    }
    if (populationSize == NA_INTEGER || populationSize < 0) {
        refuse("populationSize must be at least 0 (got " + describe(populationSize) + ")");
    }
    if (iterations >= 1 && populationSize == 0) {
        refuse("populationSize must be at least 1 when iterations >= 1 (got 0)");
    }
    if (iterations >= 1 && elitism >= populationSize) {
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

// Scores one pass and returns how many fitness calls the next pass may make:
// the whole population, fewer when a budget runs out within it, or 0 when
// the run must end after this pass (also when this pass could not give
// every chromosome a value).
int scorePopulation(Population& population, RFunctionCall& fitnessCall,
                    const RunOptions& options, int allowance, int generation, bool& complete,
                    AnsweredCalls* answered, int observed) {
    const PassOutcome outcome = scorePass(population, fitnessCall, options.scoring, allowance,
                                          generation, answered, observed);
    complete = outcome.complete;
    const int size = population.getPopulationSize();
    if (!options.recorder) return outcome.complete ? size : 0;
    const double next = options.recorder->afterScoring(population, outcome);
    if (!outcome.complete) return 0;
    if (std::isnan(next) || next >= size) return size;
    return next > 0 ? static_cast<int>(next) : 0;
}

// When to delete the unreachable chromosomes: once the registry has grown to
// twice what the last collection kept, plus two populations, so that a
// collection's cost (a walk over the registry) is spread over at least as
// many new chromosomes as it walks. A wider margin was measured: eight
// populations saved 0.2% of a generation's instructions for four times the
// memory held between collections.
class UnreachableCollection {
public:
    explicit UnreachableCollection(int populationSize)
        : slack(2 * static_cast<size_t>(populationSize)), due(2 * slack) {}

    void collectIfDue(Population& population) {
        if (Chromosome::chromosomesEverCreated.size() < due) return;
        population.deleteUnreachableChromosomes();
        due = 2 * Chromosome::chromosomesEverCreated.size() + slack;
    }

private:
    size_t slack;
    size_t due;
};

// The run in progress, for currentRunState(): set while the generations of
// a run with a recorder go on.
struct ActiveRun {
    const Population* population = nullptr;
    const RunRecorder* recorder = nullptr;
    int generation = 0;
};
ActiveRun activeRun;

class ActiveRunMark {
public:
    ActiveRunMark(const Population& population, const RunRecorder* recorder) {
        if (recorder == nullptr) return;
        activeRun.population = &population;
        activeRun.recorder = recorder;
    }
    ~ActiveRunMark() { activeRun = ActiveRun(); }
    void at(int generation) { activeRun.generation = generation; }
};

void placeSuggestions(Population& population, const RunOptions& options) {
    const int rows = options.suggestionCount;
    for (int i = 0; i < rows && i < population.getPopulationSize(); ++i) {
        Chromosome* founder = population.getChromosome(i);
        for (int j = 0; j < founder->getLength(); ++j) {
            founder->setGene(j, options.suggestions[i + static_cast<R_xlen_t>(rows) * j]);
        }
    }
}

// Everything of a run after the population is built: the generations, the
// last scoring pass and the result. A run from a saved state starts where
// that state stands: with the generation step when it was scored, with the
// scoring pass when not.
Rcpp::NumericVector evolve(Population& population, const Rcpp::Function& fitnessFunction,
                           double crossoverProb, double mutationProb, double forecastProb,
                           int elitism, int iterations, int forecastParameter,
                           const Rcpp::Function& forecastFunction, const RunOptions& options) {
    population.setCrossoverProb(crossoverProb);
    population.setMutationProb(mutationProb);
    population.setForecastProb(forecastProb);
    population.setElitism(elitism);
    population.setForecastIntake(options.forecastIntake);
    population.setFeasibilityRanking(options.scoring.violations);
    int generation = 0;
    bool scoreFirst = true;
    const int size = population.getPopulationSize();
    int allowance = size;
    // How many chromosomes of the next pass were counted by an earlier,
    // unfinished scoring of it (see RunState::getCountedAlready()).
    double countedAlready = 0;
    if (options.start) {
        generation = options.start->getGeneration();
        scoreFirst = options.start->getPhase() == RunState::Phase::Unscored;
        countedAlready = options.start->getCountedAlready();
        allowance = options.startAllowance;
        options.recorder->restore(options.start->getRecord());
        if (options.forecastIntake) options.forecastIntake->setForecastsTaken(generation);
    } else {
        placeSuggestions(population, options);
    }

    // A pass that the budget cut short, or an allowance of 0, ends the run
    // with the population as that pass scored it.
    RFunctionCall fitnessCall(fitnessFunction, 1);
    UnreachableCollection collection(size);
    ActiveRunMark active(population, options.recorder);
    bool scoring = false;
    bool complete = true;
    const bool averaging = options.scoring.known && options.scoring.known->averages();
    AnsweredCalls answered;
    answered.keepPositions = options.recorder && options.recorder->logsCalls();
    // The chromosomes the last pass counted, as calls or reused values.
    double countedInPass = 0;
    try {
        for (;; ++generation) {
            active.at(generation);
            if (scoreFirst) {
                const double callsBefore = options.recorder ? options.recorder->callsSoFar() : 0;
                const double reusedBefore =
                    options.recorder ? options.recorder->reusedSoFar() : 0;
                scoring = true;
                allowance = scorePopulation(population, fitnessCall, options, allowance,
                                            generation, complete, &answered,
                                            static_cast<int>(countedAlready));
                scoring = false;
                if (options.recorder) {
                    countedInPass = options.recorder->callsSoFar() - callsBefore +
                                    options.recorder->reusedSoFar() - reusedBefore;
                    // With a table that averages, the chromosomes counted
                    // already were not scored again (see scorePass), so the
                    // pass counted them neither as calls nor as reused.
                    if (averaging) {
                        countedInPass += countedAlready;
                    } else {
                        options.recorder->uncountReused(countedAlready);
                    }
                }
                countedAlready = 0;
            }
            scoreFirst = true;
            if (generation >= iterations || allowance == 0) break;
            population.TournamentSelection(forecastFunction, forecastProb, forecastParameter);
            if (options.deleteUnreachable) collection.collectIfDue(population);
        }
    } catch (...) {
        if (options.stoppedState && options.recorder) {
            // A failure to copy leaves no state; the run's own error is the
            // one to report.
            try {
                *options.stoppedState = RunState::capture(
                    population.getChromosomes(), *options.recorder, generation,
                    scoring ? RunState::Phase::Unscored : RunState::Phase::Scored);
                // The calls of the unfinished pass that answered were made:
                // their values are known and will not be asked again, and
                // scored again they are no reused values.
                if (scoring) {
                    options.stoppedState->countCalls(answered.count);
                    options.stoppedState->setCountedAlready(countedAlready + answered.count);
                    if (answered.keepPositions) {
                        options.stoppedState->logCalls(generation, answered.positions);
                    }
                }
            } catch (...) {
            }
        }
        throw;
    }
    // The state keeps the order from before the sort, the record from after
    // it (the sort gives the last pass its median).
    std::vector<Chromosome*> unsorted;
    if (options.finalState && options.recorder) unsorted = population.getChromosomes();
    population.sortPopulation();
    if (options.recorder) options.recorder->afterSorting(population);
    if (options.finalState && options.recorder) {
        *options.finalState = RunState::capture(
            unsorted, *options.recorder, generation,
            complete ? RunState::Phase::Scored : RunState::Phase::Unscored);
        // A pass the budget cut short is scored again when the run goes on;
        // what it counted stays counted.
        if (!complete) options.finalState->setCountedAlready(countedInPass);
    }
    Rcpp::NumericMatrix result = population.getPopulationAsRcppMatrix();
    return result;
}

void refuseStartThatDoesNotFit(const RunState& start, int populationSize,
                               const RunRecorder* recorder) {
    if (recorder == nullptr) refuse("a saved run can only be continued with a recorder");
    if (start.populationSize() != populationSize) {
        refuse(tfm::format("the saved run has a population of %d, not populationSize = %d",
                           start.populationSize(), populationSize));
    }
}

// Running out of memory means the run kept too many chromosomes: say so,
// with the size. Without deletion during the run every chromosome stays
// until the end, so fewer generations help too.
[[noreturn]] void refuseForWantOfMemory(int chromosomeLength, bool deletesUnreachable) {
    const double kept = static_cast<double>(Chromosome::chromosomesEverCreated.size());
    const double bytes = kept * (sizeof(Chromosome) + sizeof(Chromosome*) +
                                 static_cast<double>(chromosomeLength) * sizeof(double));
    refuse(tfm::format("the run ran out of memory with %.0f chromosomes of %d genes kept "
                       "(about %.0f MB); %s",
                       kept, chromosomeLength, bytes / 1e6,
                       deletesUnreachable
                           ? "use a smaller population or fewer genes"
                           : "every chromosome stays in memory until the run ends, so use "
                             "fewer generations, a smaller population or fewer genes"));
}

}  // namespace

Rcpp::RObject currentRunState() {
    if (activeRun.population == nullptr) return Rcpp::RObject();
    return RunState::capture(activeRun.population->getChromosomes(), *activeRun.recorder,
                             activeRun.generation,
                             RunState::Phase::Scored)
        .toR();
}

Rcpp::RObject currentPopulation() {
    if (activeRun.population == nullptr) return Rcpp::RObject();
    const std::vector<Chromosome*>& members = activeRun.population->getChromosomes();
    const int rows = static_cast<int>(members.size());
    const int genes = rows > 0 ? members[0]->getLength() : 0;
    Rcpp::NumericMatrix cells(RSafe::call([&] { return Rf_allocMatrix(REALSXP, rows, genes); }));
    Rcpp::NumericVector fitness(RSafe::call([&] { return Rf_allocVector(REALSXP, rows); }));
    Rcpp::NumericVector violation(RSafe::call([&] { return Rf_allocVector(REALSXP, rows); }));
    for (int i = 0; i < rows; ++i) {
        const double* values = members[i]->getGenes();
        for (int j = 0; j < genes; ++j) cells[i + static_cast<R_xlen_t>(rows) * j] = values[j];
        fitness[i] = members[i]->getFitness();
        violation[i] = members[i]->getViolation();
    }
    return RSafe::build([&]() -> SEXP {
        return Rcpp::List::create(Rcpp::Named("genes") = cells, Rcpp::Named("fitness") = fitness,
                                  Rcpp::Named("violation") = violation);
    });
}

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
    std::unique_ptr<Population> population;
    try {
        if (options.start) {
            refuseStartThatDoesNotFit(*options.start, populationSize, options.recorder);
            population.reset(new Population(
                options.start->rebuild(bounds.maxValues, bounds.minValues), chromosomeLength));
        } else {
            population.reset(new Population(populationSize, chromosomeLength, bounds.maxValues,
                                            bounds.minValues));
        }
        return evolve(*population, fitnessFunction, crossoverProb, mutationProb, forecastProb,
                      elitism, iterations, forecastParameter, forecastFunction, options);
    } catch (const std::bad_alloc&) {
        refuseForWantOfMemory(chromosomeLength, options.deleteUnreachable);
    }
}
