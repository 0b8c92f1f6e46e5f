#ifndef TAVELO_CALLBACKFAILURE_H
#define TAVELO_CALLBACKFAILURE_H

#include <Rcpp.h>

// Which callback of the R interface's run raised an R error, and where: the
// R interface reads it after the run has unwound, to say in the error which
// callback failed in which generation and for which chromosome. Recorded
// only on the way out of a failed callback (a catch that rethrows), so the
// calls that succeed pay nothing; cleared when a run starts.
class CallbackFailure {
public:
    enum class Callback { None, Fitness, Forecast, Monitor };

    static void clear() { record(Callback::None, -1, -1); }
    // `chromosome` counts from 1; 0 for a callback of the whole pass.
    static void record(Callback callback, int generation, int chromosome) {
        last = callback;
        lastGeneration = generation;
        lastChromosome = chromosome;
    }
    // NULL, or a list of the callback's name, the generation and the
    // chromosome (NA for the whole pass).
    static Rcpp::RObject asR();

private:
    static Callback last;
    static int lastGeneration;
    static int lastChromosome;
};

#endif
