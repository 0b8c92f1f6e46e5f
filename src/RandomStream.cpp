#include "RandomStream.h"

#include <R_ext/Random.h>
#include <cstring>

bool RandomStream::unsavedDraws = true;
bool RandomStream::seedKnown = false;
std::vector<int> RandomStream::lastSeed;

SEXP RandomStream::currentSeed() {
    static SEXP seedSymbol = Rf_install(".Random.seed");
    return Rf_findVarInFrame(R_GlobalEnv, seedSymbol);
}

void RandomStream::rememberSeed() {
    SEXP seed = currentSeed();
    seedKnown = TYPEOF(seed) == INTSXP;
    if (!seedKnown) return;
    // This runs inside R's unwind protection, where no C++ exception may
    // escape: without room for the copy the seed is treated as unknown,
    // which only costs a reload after the next callback.
    try {
        const int* values = INTEGER(seed);
        lastSeed.assign(values, values + XLENGTH(seed));
    } catch (...) {
        seedKnown = false;
    }
}

void RandomStream::startRun() {
    lastSeed.reserve(626);
    unsavedDraws = true;
    seedKnown = false;
}

void RandomStream::saveBeforeCallback() {
    if (!unsavedDraws && seedKnown) return;
    PutRNGstate();
    rememberSeed();
    unsavedDraws = false;
}

void RandomStream::reloadAfterCallback(bool always) {
    SEXP seed = currentSeed();
    bool unchanged = seedKnown && TYPEOF(seed) == INTSXP &&
                     static_cast<size_t>(XLENGTH(seed)) == lastSeed.size() &&
                     std::memcmp(INTEGER(seed), lastSeed.data(),
                                 lastSeed.size() * sizeof(int)) == 0;
    if (unchanged && !always) return;
    GetRNGstate();
    rememberSeed();
    // Without a usable `.Random.seed` R has just seeded itself afresh: that
    // state exists only in the library until it is written out.
    unsavedDraws = !seedKnown;
}
