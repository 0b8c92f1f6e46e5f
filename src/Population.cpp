#include "no_fused_multiply_add.h"

#include "Population.h"
#include "ForecastIntake.h"
#include "RFunctionCall.h"
#include "RSafeApi.h"
#include "RValueConversion.h"
#include "RandomStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

bool chromosome_sorter(const Chromosome* a, const Chromosome* b) {
    return a->getFitness() < b->getFitness();
}

bool ranksBeforeByFeasibility(const Chromosome* a, const Chromosome* b) {
    if (a->getViolation() != b->getViolation()) return a->getViolation() < b->getViolation();
    if (std::isnan(a->getFitness())) return false;
    if (std::isnan(b->getFitness())) return true;
    return a->getFitness() < b->getFitness();
}

namespace {

// Building or breeding a population of millions takes seconds: a pending
// interrupt is honoured every this many chromosomes or passes. (Checking
// lets R process its events, so it is kept rare.)
const int interruptCheckInterval = 1 << 16;

bool hasNumberFitness(const Chromosome* chromosome) {
    return !std::isnan(chromosome->getFitness());
}

}  // namespace

Population::Population(int populationSize, int chromosomeLength, double* maxValues,
                       double* minValues)
    : populationSize(populationSize), chromosomeLength(chromosomeLength), elitism(0),
      crossoverProb(0.8), mutationProb(0.01), forecastProb(0.0) {
    // Founders are drawn one after the other, gene 0 first, so the initial
    // population is a function of the seed alone.
    for (int i = 0; i < populationSize; ++i) {
        if (i % interruptCheckInterval == interruptCheckInterval - 1) {
            RSafe::run([] { R_CheckUserInterrupt(); });
        }
        Chromosome* founder = new (chromosomeLength) Chromosome(chromosomeLength);
        founder->setMaxValues(maxValues);
        founder->setMinValues(minValues);
        founder->setFather(nullptr);
        founder->setMother(nullptr);
        founder->randomize();
        chromosomes.push_back(founder);
    }
}

Population::Population(const std::vector<Chromosome*>& members, int chromosomeLength)
    : chromosomes(members), populationSize(static_cast<int>(members.size())),
      chromosomeLength(chromosomeLength), elitism(0), crossoverProb(0.8), mutationProb(0.01),
      forecastProb(0.0) {}

Population::~Population() {
    Chromosome::deleteRegistered();
}

void Population::sortPopulation() {
    if (feasibilityRanking) {
        std::sort(chromosomes.begin(), chromosomes.end(), ranksBeforeByFeasibility);
        return;
    }
    // chromosome_sorter is no strict weak order once a NaN takes part, so
    // the NaN fitnesses are first moved, in their order, behind the others:
    // they rank last and never become the best. Without NaN this is exactly
    // std::sort of the whole vector.
    // The partition needs a work buffer, so it runs only when a NaN is there.
    std::vector<Chromosome*>::iterator firstNaN =
        std::find_if_not(chromosomes.begin(), chromosomes.end(), hasNumberFitness);
    if (firstNaN != chromosomes.end()) {
        firstNaN = std::stable_partition(chromosomes.begin(), chromosomes.end(), hasNumberFitness);
    }
    // The comparison of chromosome_sorter, written out so that it is inlined:
    // the same comparisons give the same order of equal fitnesses.
    std::sort(chromosomes.begin(), firstNaN, [](const Chromosome* a, const Chromosome* b) {
        return a->getFitness() < b->getFitness();
    });
}

Rcpp::NumericMatrix Population::getPopulationAsRcppMatrix() {
    // Every cell is written below, so the matrix is not zeroed first.
    Rcpp::NumericMatrix matrix(
        RSafe::call([&] { return Rf_allocMatrix(REALSXP, populationSize, chromosomeLength); }));
    double* cells = matrix.begin();
    for (int i = 0; i < populationSize; ++i) {
        const Chromosome* chromosome = chromosomes[i];
        for (int j = 0; j < chromosomeLength; ++j) {
            cells[i + static_cast<R_xlen_t>(populationSize) * j] = chromosome->getGene(j);
        }
    }
    return matrix;
}

std::vector<Chromosome*> Population::performTournament() {
    std::vector<Chromosome*> winners(2);
    chooseParents(winners[0], winners[1]);
    return winners;
}

void Population::chooseParents(Chromosome*& first, Chromosome*& second) {
    // Four positions exactly as R's runif(4, 0, n) draws them, truncated.
    // The draws come from the state the entry point already holds: entering
    // another random-number scope here would reload `.Random.seed` and
    // replay earlier numbers.
    const double n = static_cast<double>(populationSize);
    int a, b, c, d;
    RandomStream::drawing([&](auto draw) {
        a = static_cast<int>(0.0 + (n - 0.0) * draw());
        b = static_cast<int>(0.0 + (n - 0.0) * draw());
        c = static_cast<int>(0.0 + (n - 0.0) * draw());
        d = static_cast<int>(0.0 + (n - 0.0) * draw());
    });
    // The first candidate wins only when it ranks strictly before the
    // second (by fitness alone: a strictly lower fitness); ties and NaN go
    // to the second.
    if (feasibilityRanking) {
        first = ranksBeforeByFeasibility(chromosomes[a], chromosomes[b]) ? chromosomes[a]
                                                                         : chromosomes[b];
        second = ranksBeforeByFeasibility(chromosomes[c], chromosomes[d]) ? chromosomes[c]
                                                                          : chromosomes[d];
        return;
    }
    first = chromosomes[b]->getFitness() > chromosomes[a]->getFitness() ? chromosomes[a]
                                                                        : chromosomes[b];
    second = chromosomes[d]->getFitness() > chromosomes[c]->getFitness() ? chromosomes[c]
                                                                         : chromosomes[d];
}

RFunctionCall& Population::preparedForecastCall(SEXP function, double forecastProb,
                                               int forecastParameter) {
    // The probability is compared bit for bit, so a NaN always rebuilds.
    const bool same = forecastCall && forecastCallFunction == function &&
                      std::memcmp(&forecastCallProb, &forecastProb, sizeof(double)) == 0 &&
                      forecastCallParameter == forecastParameter;
    if (same) return *forecastCall;
    forecastCall.reset();
    std::unique_ptr<RFunctionCall> call(new RFunctionCall(function, 5));
    call->setArgument(2, RSafe::call([&] { return Rf_ScalarInteger(forecastParameter); }));
    call->setArgument(3, RSafe::call([&] { return Rf_ScalarReal(forecastProb); }));
    call->setArgument(4, RSafe::call([&] { return Rf_ScalarInteger(5); }));
    forecastCall = std::move(call);
    forecastCallFunction = function;
    forecastCallProb = forecastProb;
    forecastCallParameter = forecastParameter;
    return *forecastCall;
}

Chromosome* Population::forecastChromosome(const Rcpp::Function& forecastFunction,
                                           double forecastProb, int forecastParameter) {
    Chromosome* best = chromosomes[0];
    if (forecastIntake != nullptr) {
        return forecastIntake->forecastChromosome(best, forecastFunction, forecastProb,
                                                  forecastParameter);
    }
    RFunctionCall& call = preparedForecastCall(forecastFunction, forecastProb, forecastParameter);
    call.setArgument(1, best->newFatherMatrix());
    call.setArgument(0, best->newGenesVector());
    SEXP forecast = call.invoke();

    if (!isNumericLike(forecast)) {
        throw Rcpp::not_compatible("not compatible with requested type");
    }
    const R_xlen_t returned = RSafe::vectorLength(forecast);
    if (returned < best->getLength()) {
        throw Rcpp::exception(tfm::format(
            "the forecast function returned %d values; it must return at least %d (one per gene)",
            static_cast<long long>(returned), best->getLength()).c_str(), false);
    }
    Chromosome* injected = best->clone();
    copyAsDoubles(forecast, injected->getGenes(), injected->getLength());
    return injected;
}

void Population::breedUntilFull() {
    // The room test follows the breeding, so a last pass is bred and mutated
    // (its draws consumed) even when none or only one of its children fits.
    // `parents` and `children` keep their two slots from pass to pass, so a
    // pass allocates nothing beyond its two chromosomes.
    const size_t size = chromosomes.size();
    parents.assign(2, nullptr);
    children.assign(2, nullptr);
    for (int pass = 1;; ++pass) {
        if (pass % interruptCheckInterval == 0) RSafe::run([] { R_CheckUserInterrupt(); });
        chooseParents(parents[0], parents[1]);
        parents[0]->crossOverInto(parents[1], crossoverProb, children[0], children[1]);
        children[0]->Mutate(mutationProb);
        children[1]->Mutate(mutationProb);
        if (nextGeneration.size() >= size) return;
        nextGeneration.push_back(children[0]);
        if (nextGeneration.size() >= size) return;
        nextGeneration.push_back(children[1]);
    }
}

void Population::TournamentSelection(const Rcpp::Function& forecastFunction, double forecastProb,
                                     int forecastParameter) {
    parents.clear();
    children.clear();
    nextGeneration.clear();
    sortPopulation();
    for (int i = 0; i < elitism; ++i) nextGeneration.push_back(chromosomes[i]);
    nextGeneration.push_back(forecastChromosome(forecastFunction, forecastProb, forecastParameter));
    breedUntilFull();
    std::copy(nextGeneration.begin(), nextGeneration.end(), chromosomes.begin());
}

void Population::deleteUnreachableChromosomes() {
    parents.clear();
    children.clear();
    nextGeneration.clear();
    Chromosome::deleteUnreachable(chromosomes);
}
