#include "no_fused_multiply_add.h"

#include "RSafeApi.h"
#include "RandomStream.h"

#include <R_ext/Random.h>
#include <algorithm>
#include <cstdint>
#include <cstring>

bool RandomStream::unsavedDraws = true;
bool RandomStream::seedKnown = false;
bool RandomStream::ownGenerator = false;
bool RandomStream::ownGeneratorAllowed = true;
int RandomStream::kindCode = 0;
MersenneTwister RandomStream::twister;
std::vector<int> RandomStream::lastSeed;
SEXP RandomStream::seedAnchor = nullptr;
bool RandomStream::keepingCallSeeds = false;
SEXP RandomStream::anchoredSeed = nullptr;
SEXP RandomStream::callStartSeed = nullptr;

SEXP RandomStream::currentSeed() {
    return Rf_findVarInFrame(R_GlobalEnv, R_SeedsSymbol);
}

namespace {

const int seedLength = 1 + 1 + MersenneTwister::stateWords;

// Whether R took `.Random.seed` as it stands for a Mersenne-Twister state.
// Its first element is uniform kind + 100 * normal kind + 10000 * sample
// kind (Mersenne-Twister is uniform kind 3; normal kinds run to 5, sample
// kinds to 1); R replaces a vector outside those ranges with a fresh state
// from the clock, and so it does when all 624 words are zero: neither can
// be repeated here, so such states stay with R's library. So does a
// negative position, from which R reads outside its state.
bool isMersenneTwisterState(SEXP seed) {
    if (TYPEOF(seed) != INTSXP || XLENGTH(seed) != seedLength) return false;
    const int* values = INTEGER(seed);
    const int code = values[0];
    if (code < 0 || code % 100 != 3 || code % 10000 / 100 > 5 || code / 10000 > 1) {
        return false;
    }
    if (values[1] < 0) return false;
    return std::any_of(values + 2, values + seedLength, [](int word) { return word != 0; });
}

}  // namespace

// Called right after R's library loaded `seed` (or failed to).
void RandomStream::adoptSeed(SEXP seed) {
    ownGenerator = ownGeneratorAllowed && isMersenneTwisterState(seed);
    if (!ownGenerator) return;
    const int* values = INTEGER(seed);
    kindCode = values[0];
    // R's load moves a position of 0 to 624 (a twist first).
    const int position = values[1] == 0 ? MersenneTwister::stateWords : values[1];
    std::uint32_t words[MersenneTwister::stateWords];
    std::memcpy(words, values + 2, sizeof(words));
    twister.load(position, words);
}

void RandomStream::anchorSeed(SEXP seed) {
    SET_VECTOR_ELT(seedAnchor, 0, seed);
    anchoredSeed = seed;
}

void RandomStream::rememberSeed() {
    SEXP seed = currentSeed();
    anchorSeed(seed);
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

// TRUE unless the option says FALSE; any other value is refused.
static bool ownGeneratorOption() {
    SEXP value = R_NilValue;
    auto read = [&] { value = Rf_GetOption1(Rf_install("tavelo.native_generator")); };
    RSafe::run(read);
    if (value == R_NilValue) return true;
    if (TYPEOF(value) != LGLSXP || XLENGTH(value) != 1 || LOGICAL(value)[0] == NA_LOGICAL) {
        throw Rcpp::exception("option tavelo.native_generator must be TRUE or FALSE", false);
    }
    return LOGICAL(value)[0] == TRUE;
}

// Runs under R's unwind protection only.
void RandomStream::startRun() {
    ownGeneratorAllowed = ownGeneratorOption();
    if (seedAnchor == nullptr) {
        SEXP anchor = RSafe::call([&] { return Rf_allocVector(VECSXP, 2); });
        R_PreserveObject(anchor);
        seedAnchor = anchor;
    }
    anchorSeed(R_NilValue);
    keepingCallSeeds = false;
    SET_VECTOR_ELT(seedAnchor, 1, R_NilValue);
    callStartSeed = R_NilValue;
    lastSeed.reserve(seedLength);
    ownGenerator = false;
    // The library's state, written out: R may have moved the position,
    // reseeded an unusable state or made one afresh when loading it.
    auto write = [] { writeState(); };
    RSafe::run(write);
    adoptSeed(anchoredSeed);
}

// Runs under R's unwind protection only.
void RandomStream::writeState() {
    if (ownGenerator) {
        writeOwnState();
    } else {
        PutRNGstate();
    }
    rememberSeed();
    unsavedDraws = false;
}

// `.Random.seed` from the package's generator, then loaded into R's
// library, which must never lag behind what `.Random.seed` says.
// Runs under R's unwind protection only.
void RandomStream::writeOwnState() {
    SEXP seed = PROTECT(Rf_allocVector(INTSXP, seedLength));
    int* values = INTEGER(seed);
    values[0] = kindCode;
    values[1] = twister.getPosition();
    std::memcpy(values + 2, twister.getWords(), MersenneTwister::stateWords * sizeof(int));
    Rf_defineVar(R_SeedsSymbol, seed, R_GlobalEnv);
    UNPROTECT(1);
    GetRNGstate();
}

// Written even without draws since the last write: a callback that put back
// a `.Random.seed` it had saved after drawing leaves R's library ahead of
// the state the run went on with, and the random-number scope's final save
// would write the library's state.
void RandomStream::finishRun() {
    if (!ownGenerator) return;
    auto write = [] { writeState(); };
    RSafe::run(write);
}

void RandomStream::finishRunAfterFailure() noexcept {
    try {
        finishRun();
    } catch (...) {
        // Without room to write, the state stays as the last callback saw it.
    }
}

// Runs under R's unwind protection only.
void RandomStream::reloadAfterCallback(bool always) {
    SEXP seed = currentSeed();
    // The anchor holds a reference to the vector last seen, so R code cannot
    // change it in place (it copies a shared vector before changing it) and
    // its address cannot be reused: the same object means the same state.
    if (!always && seedKnown && seed == anchoredSeed) return;
    bool unchanged = seedKnown && TYPEOF(seed) == INTSXP &&
                     static_cast<size_t>(XLENGTH(seed)) == lastSeed.size() &&
                     std::memcmp(INTEGER(seed), lastSeed.data(),
                                 lastSeed.size() * sizeof(int)) == 0;
    if (unchanged && !always) {
        // A new vector holding the same state, as the random-number scope of
        // compiled code that drew nothing leaves behind.
        anchorSeed(seed);
        return;
    }
    GetRNGstate();
    rememberSeed();
    adoptSeed(anchoredSeed);
    // Without a usable `.Random.seed` R has just seeded itself afresh: that
    // state exists only in the library until it is written out.
    unsavedDraws = !seedKnown;
}

// Runs under R's unwind protection only.
void RandomStream::putBackAfterCallback() {
    // The anchored vector is the state written or read last, which the
    // generator held when the callback began (saveBeforeCallback() made
    // sure). R copies a shared vector before changing it, so the callback
    // cannot have changed it in place.
    SEXP saved = anchoredSeed;
    if (!seedKnown || TYPEOF(saved) != INTSXP) {
        reloadAfterCallback(true);
        return;
    }
    Rf_defineVar(R_SeedsSymbol, saved, R_GlobalEnv);
    GetRNGstate();
    // The saved vector is the state the package's generator, if in use,
    // still holds: nothing was drawn natively since it was written.
}
