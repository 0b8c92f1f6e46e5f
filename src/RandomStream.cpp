#include "no_fused_multiply_add.h"

#include "RSafeApi.h"
#include "RandomStream.h"

#include <R_ext/Random.h>
#include <cstring>

bool RandomStream::unsavedDraws = true;
bool RandomStream::seedKnown = false;
std::vector<int> RandomStream::lastSeed;
SEXP RandomStream::seedAnchor = nullptr;

SEXP RandomStream::currentSeed() {
    static SEXP seedSymbol = Rf_install(".Random.seed");
    return Rf_findVarInFrame(R_GlobalEnv, seedSymbol);
}

void RandomStream::rememberSeed() {
    SEXP seed = currentSeed();
    SET_VECTOR_ELT(seedAnchor, 0, seed);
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
    if (seedAnchor == nullptr) {
        SEXP anchor = RSafe::allocateList(1);
        R_PreserveObject(anchor);
        seedAnchor = anchor;
    }
    SET_VECTOR_ELT(seedAnchor, 0, R_NilValue);
    lastSeed.reserve(626);
    unsavedDraws = true;
    seedKnown = false;
}

void RandomStream::writeState() {
    PutRNGstate();
    rememberSeed();
    unsavedDraws = false;
}

void RandomStream::reloadAfterCallback(bool always) {
    SEXP seed = currentSeed();
    // The anchor holds a reference to the vector last seen, so R code cannot
    // change it in place (it copies a shared vector before changing it) and
    // its address cannot be reused: the same object means the same state.
    if (!always && seedKnown && seed == VECTOR_ELT(seedAnchor, 0)) return;
    bool unchanged = seedKnown && TYPEOF(seed) == INTSXP &&
                     static_cast<size_t>(XLENGTH(seed)) == lastSeed.size() &&
                     std::memcmp(INTEGER(seed), lastSeed.data(),
                                 lastSeed.size() * sizeof(int)) == 0;
    if (unchanged && !always) {
        // A new vector holding the same state, as the random-number scope of
        // compiled code that drew nothing leaves behind.
        SET_VECTOR_ELT(seedAnchor, 0, seed);
        return;
    }
    GetRNGstate();
    rememberSeed();
    // Without a usable `.Random.seed` R has just seeded itself afresh: that
    // state exists only in the library until it is written out.
    unsavedDraws = !seedKnown;
}

void RandomStream::putBackAfterCallback() {
    // The anchored vector is the state written or read last, which the
    // generator held when the callback began (saveBeforeCallback() made
    // sure). R copies a shared vector before changing it, so the callback
    // cannot have changed it in place.
    SEXP saved = VECTOR_ELT(seedAnchor, 0);
    if (!seedKnown || TYPEOF(saved) != INTSXP) {
        reloadAfterCallback(true);
        return;
    }
    static SEXP seedSymbol = Rf_install(".Random.seed");
    Rf_defineVar(seedSymbol, saved, R_GlobalEnv);
    GetRNGstate();
}
