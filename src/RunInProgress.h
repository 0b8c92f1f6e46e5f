#ifndef TAVELO_RUNINPROGRESS_H
#define TAVELO_RUNINPROGRESS_H

#include <Rcpp.h>

#include "RandomStream.h"

// Marks the call as the one run in progress. The registry of chromosomes is
// process-wide, so a run started from inside a callback of another run would
// free the outer run's chromosomes: such a call is refused. Constructed right
// after the random-number scope has loaded the generator state.
class RunInProgress {
public:
    static bool isActive() { return active; }

    RunInProgress();
    ~RunInProgress() { active = false; }

    RunInProgress(const RunInProgress&) = delete;
    RunInProgress& operator=(const RunInProgress&) = delete;

    // Runs `body`, then brings `.Random.seed` and R's library up to the draws
    // made since the last callback, on the way out of a failed run too: the
    // random-number scope's final save must find them there.
    template <typename Body>
    static Rcpp::RObject settlingRandomStream(Body body) {
        Rcpp::RObject result;
        try {
            result = body();
        } catch (...) {
            RandomStream::finishRunAfterFailure();
            throw;
        }
        RandomStream::finishRun();
        return result;
    }

private:
    static bool active;
};

#endif
