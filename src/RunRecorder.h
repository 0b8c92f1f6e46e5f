#ifndef TAVELO_RUNRECORDER_H
#define TAVELO_RUNRECORDER_H

#include <Rcpp.h>
#include <memory>
#include <vector>

#include "FitnessScoring.h"
#include "Population.h"
#include "RFunctionCall.h"

// What the R interface keeps of a run besides the final population: the best,
// mean and median fitness of every scoring pass (pass 0 scores the initial
// population), the fitness of every row of the result and the number of
// callback calls. It reads the fitness values the run stores anyway, so
// recording adds no fitness evaluation and no random draw. An optional R
// function, the run's control, is called after every pass with the pass
// number, the three statistics and the fitness calls made so far, and
// answers how many calls the next pass may make (the R interface's user
// monitor, stopping rules, progress bar and checkpoints are behind it). It
// cannot change the run: the generator state from before it is put back
// after it, whatever it drew or assigned. Its failures are reported as the
// monitor's, the one part of it that is the user's code.
class RunRecorder {
public:
    // With `logCalls`, the pass and the population position of every fitness
    // call are kept for the result.
    // With `feasibleOnly` (a run with constraints) the statistics and the
    // best chromosome are those of the chromosomes that satisfy the
    // constraints; a pass without any records NA.
    RunRecorder(int iterations, SEXP control, bool logCalls = false, bool feasibleOnly = false);

    // `pass` says how many calls the pass made and how many values it
    // reused; returns the allowance of the next pass.
    double afterScoring(const Population& population, const PassOutcome& pass);
    void afterSorting(const Population& population);
    // `state` (R_NilValue or a saved run's list) goes into the result as is.
    // The arguments are handles, so that they stay protected while the
    // result's list is built around them.
    Rcpp::RObject result(const Rcpp::RObject& populationMatrix,
                         const Rcpp::RObject& state = Rcpp::RObject()) const;

    // Everything the recorder has gathered, for a run that is saved and
    // continued later: restoring it into a new recorder (of the same
    // control and call log) makes that recorder go on as this one would.
    struct State {
        std::vector<double> best;
        std::vector<double> mean;
        std::vector<double> median;
        double fitnessCalls = 0;
        double reusedValues = 0;
        std::vector<int> callPasses;
        std::vector<int> callPositions;
        std::vector<double> bestGenes;
        double bestFitness = NA_REAL;
        int bestPass = -1;
    };
    State state() const;
    void restore(const State& saved);

    // The calls and the reused values counted so far.
    double callsSoFar() const { return fitnessCalls; }
    double reusedSoFar() const { return reusedValues; }
    bool logsCalls() const { return logCalls; }
    // A pass scored again after it was cut short or stopped takes from the
    // table of scored points the values of the chromosomes it had counted
    // already; those are taken back from the reused values.
    void uncountReused(double values) { reusedValues -= values; }

private:
    std::vector<double> best;
    std::vector<double> mean;
    std::vector<double> median;
    std::vector<double> finalFitness;
    std::vector<double> passValues;
    double fitnessCalls;
    double reusedValues;
    bool logCalls;
    bool feasibleOnly;
    std::vector<int> callPasses;
    std::vector<int> callPositions;
    std::vector<double> bestGenes;
    double bestFitness;
    int bestPass;
    std::unique_ptr<RFunctionCall> controlCall;

    double callControl();
    void keepBestEver(const Population& population);
};

#endif
