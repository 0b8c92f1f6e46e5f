#ifndef TAVELO_POPULATION_H
#define TAVELO_POPULATION_H

#include <Rcpp.h>
#include <memory>
#include <vector>

#include "Chromosome.h"

class ForecastIntake;
class RFunctionCall;

// The container of one run: the current generation, three work vectors for
// the generation step and the algorithm's parameters.
//
// None of the vectors owns a chromosome: the registry does (see Chromosome),
// and the destructor frees every registered chromosome at once (and
// deleteUnreachableChromosomes() those the run can no longer reach). One
// population exists at a time, since destroying any of them empties the
// process-wide registry.
class Population {
public:
    Population(int populationSize, int chromosomeLength, double* maxValues, double* minValues);
    // A population of chromosomes made elsewhere (a saved run rebuilt),
    // in the order given; nothing is drawn.
    Population(const std::vector<Chromosome*>& members, int chromosomeLength);
    ~Population();

    Population(const Population&) = delete;
    Population& operator=(const Population&) = delete;

    void sortPopulation();
    Rcpp::NumericMatrix getPopulationAsRcppMatrix();
    // Two tournament winners as a vector: a wrapper of chooseParents() for
    // the tests; the generation step does not use it.
    std::vector<Chromosome*> performTournament();
    // The whole generation step, despite its name: sort, keep the elite, add
    // the forecast chromosome, then breed children until the population is
    // full (tournaments, crossover, mutation).
    void TournamentSelection(const Rcpp::Function& forecastFunction, double forecastProb,
                             int forecastParameter);
    // Between generations: deletes every chromosome that neither the
    // population nor a father line of it holds, and empties the work
    // vectors, which may point at such chromosomes (the next step refills
    // them from scratch).
    void deleteUnreachableChromosomes();

    int getPopulationSize() const { return populationSize; }
    void setElitism(int value) { elitism = value; }
    int getElitism() const { return elitism; }
    void setCrossoverProb(double value) { crossoverProb = value; }
    double getCrossoverProb() const { return crossoverProb; }
    void setMutationProb(double value) { mutationProb = value; }
    double getMutationProb() const { return mutationProb; }
    void setForecastProb(double value) { forecastProb = value; }
    double getForecastProb() const { return forecastProb; }
    // With an intake (the R interface) the forecast chromosome is made by it
    // (see ForecastIntake); without one (the documented entry point) the
    // forecast function's answer is used as it is. The intake must outlive
    // the generation steps.
    void setForecastIntake(ForecastIntake* intake) { forecastIntake = intake; }
    // With constraints, chromosomes are compared by the feasibility rules:
    // a smaller violation first (a feasible chromosome, violation 0,
    // before any infeasible one), then, at equal violation, the lower
    // fitness (NaN last). The ranking, the tournament and so the elites and
    // the forecast's best all follow it. Without, only the fitness counts,
    // as the documented entry point compares.
    void setFeasibilityRanking(bool value) { feasibilityRanking = value; }
    void setFitness(int index, double value) { chromosomes[index]->setFitness(value); }
    double getFitness(int index) const { return chromosomes[index]->getFitness(); }
    void setChromosome(int index, Chromosome* chromosome) { chromosomes[index] = chromosome; }
    Chromosome* getChromosome(int index) const { return chromosomes[index]; }
    const std::vector<Chromosome*>& getChromosomes() const { return chromosomes; }
    void dump() {}

    // The work vectors, as the last generation step left them.
    const std::vector<Chromosome*>& getNextGeneration() const { return nextGeneration; }
    const std::vector<Chromosome*>& getParents() const { return parents; }
    const std::vector<Chromosome*>& getChildren() const { return children; }

private:
    std::vector<Chromosome*> chromosomes;
    std::vector<Chromosome*> nextGeneration;
    std::vector<Chromosome*> parents;
    std::vector<Chromosome*> children;
    int populationSize;
    int chromosomeLength;
    int elitism;
    double crossoverProb;
    double mutationProb;
    double forecastProb;
    ForecastIntake* forecastIntake = nullptr;
    bool feasibilityRanking = false;
    // The forecast call, built by the first generation step and reused by
    // the next ones (a fresh call object, its three constant arguments and
    // their protection would cost every generation): rebuilt only if the
    // function or those arguments change.
    std::unique_ptr<RFunctionCall> forecastCall;
    SEXP forecastCallFunction = nullptr;
    double forecastCallProb = 0.0;
    int forecastCallParameter = 0;
    RFunctionCall& preparedForecastCall(SEXP function, double forecastProb,
                                        int forecastParameter);

    // The tournament itself: two tournaments of two random candidates each
    // (four draws), writing the two winners.
    void chooseParents(Chromosome*& first, Chromosome*& second);
    Chromosome* forecastChromosome(const Rcpp::Function& forecastFunction, double forecastProb,
                                   int forecastParameter);
    void breedUntilFull();
};

bool chromosome_sorter(const Chromosome* a, const Chromosome* b);
// The feasibility rules' order (see Population::setFeasibilityRanking): true
// when `a` ranks strictly before `b`.
bool ranksBeforeByFeasibility(const Chromosome* a, const Chromosome* b);

#endif
