#ifndef TAVELO_RUNSTATE_H
#define TAVELO_RUNSTATE_H

#include <Rcpp.h>
#include <vector>

#include "RunRecorder.h"

class Chromosome;

// A run between two of its steps, as plain values, so that it can be saved
// and the run continued later, in another process, exactly as it would have
// gone on. Together with `.Random.seed` (which the R side saves) it is all
// the algorithm keeps from one generation to the next: the population in
// its order (the sort that starts the next step breaks ties by position),
// every chromosome a father line of it reaches (the forecast reads the best
// chromosome's whole line) and the recorder's statistics; the number of
// forecasts taken is the generation's number. Mother links are not kept:
// nothing reads them during a run. The work vectors are not kept either:
// every step refills them.
class RunState {
public:
    // Where the run stands: its population has been scored (the generation
    // step comes next), or it waits to be scored (after a step, or a pass
    // cut short by a budget or an interrupt).
    enum class Phase { Scored, Unscored };

    // Copies the population `members` (in their order) and their father
    // lines, without calling R.
    // `generation` is the pass the population belongs to. An unscored
    // state keeps the record of the passes before `generation` only, as
    // that pass will be scored again.
    static RunState capture(const std::vector<Chromosome*>& members,
                            const RunRecorder& recorder, int generation, Phase phase);

    // The state as an R list (made under R's unwind protection, and held
    // protected by the handle), and back;
    // fromR() refuses, with a sentence, a list that is not such a state or
    // that holds another number of genes.
    Rcpp::RObject toR() const;
    static RunState fromR(SEXP state, int genes);

    // Makes the chromosomes again (registered as every chromosome is, with
    // the run's bound arrays) and returns the population, in its order.
    std::vector<Chromosome*> rebuild(double* maxValues, double* minValues) const;

    int populationSize() const { return static_cast<int>(members.size()); }
    int getGeneration() const { return generation; }
    Phase getPhase() const { return phase; }
    const RunRecorder::State& getRecord() const { return record; }
    void countCalls(double calls) { record.fitnessCalls += calls; }
    // Adds to the record's call log the calls of pass `pass` that answered
    // before the pass was stopped (positions before the pass's sort): scored
    // again, they take their values from the table, and are no calls then.
    void logCalls(int pass, const std::vector<int>& positions) {
        record.callPasses.insert(record.callPasses.end(), positions.size(), pass);
        record.callPositions.insert(record.callPositions.end(), positions.begin(),
                                    positions.end());
    }
    // Of an unscored state: how many chromosomes of the pass to be scored
    // again were counted already, as calls or as reused values, by the pass
    // that was cut short or stopped. Scored again, they take their values
    // from the table of scored points, and those are not reused values.
    double getCountedAlready() const { return countedAlready; }
    void setCountedAlready(double counted) { countedAlready = counted; }

private:
    int genes = 0;
    // One entry per chromosome kept, fathers before their children:
    // genes (one row per chromosome), fitness, violation of the constraints
    // (0 in a run without) and the index of the father (-1 for none).
    std::vector<double> nodeGenes;
    std::vector<double> nodeFitness;
    std::vector<double> nodeViolation;
    std::vector<int> nodeFather;
    // The population, as indices of its chromosomes.
    std::vector<int> members;
    int generation = 0;
    Phase phase = Phase::Scored;
    double countedAlready = 0;
    RunRecorder::State record;
    SEXP asList() const;
};

#endif
