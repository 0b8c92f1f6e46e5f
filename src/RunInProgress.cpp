/*
 * Refuses a nested run before the shared random stream is reset.
 */
#include "no_fused_multiply_add.h"

#include "RunInProgress.h"

#include "CallbackFailure.h"

bool RunInProgress::active = false;

RunInProgress::RunInProgress() {
    if (active) {
        throw Rcpp::exception(
            "a tavelo run is already in progress; a callback cannot start another run", false);
    }
    RandomStream::startRun();
    CallbackFailure::clear();
    // Set last, because no destructor would reset it if startRun() throws.
    active = true;
}
