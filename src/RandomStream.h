#ifndef TAVELO_RANDOMSTREAM_H
#define TAVELO_RANDOMSTREAM_H

#include <R_ext/Random.h>
#include <Rinternals.h>
#include <vector>

#include "MersenneTwister.h"

// Keeps the native draws and the draws of the R callbacks one stream.
//
// When R's generator is Mersenne-Twister (its default) the draws come from
// the package's own copy of that generator (MersenneTwister), loaded from
// `.Random.seed`: the same numbers as unif_rand() at a third of the cost.
// Any other kind, a user-supplied generator or a state the copy does not
// take goes through unif_rand(), whose state lives in R's library (the
// entry point's random-number scope loaded it).
//
// An R function that draws reloads `.Random.seed` first, so the state must
// be written back before every callback that follows native draws, and read
// again after a callback that changed `.Random.seed` (by drawing, by
// set.seed(), by RNGkind() or by assigning it). Writing allocates a fresh
// 626-integer vector, so it happens only when native draws were made since
// the last write; reading happens only when `.Random.seed` differs from what
// was last written or read. With the package's own generator every write
// also loads the state into R's library, so that the library never lags
// behind: whatever way the run ends, the random-number scope's final save
// writes the right state, once finishRun() has caught up with the draws
// made since the last callback.
class RandomStream {
public:
    // One uniform number from R's generator, as R's runif(1) draws it
    // (0 + (1 - 0) * u is u itself).
    static double uniform() {
        unsavedDraws = true;
        return openUnitDraw();
    }

    // One number as R's runif(1, from, to) draws it, for finite from < to.
    static double uniform(double from, double to) {
        unsavedDraws = true;
        return from + (to - from) * openUnitDraw();
    }

    // Many draws in one loop (founders, tournaments, crossover, mutation):
    // `loop(draw)` gets a function whose calls return the numbers of
    // uniform(), one after the other. Which generator draws is decided once
    // for the loop, not at every draw, and the package's generator's
    // position is held in a register meanwhile. Nothing else may draw while
    // the loop runs, and no R code may run in it.
    template <typename Loop>
    static void drawing(Loop loop) {
        bool drew = false;
        if (ownGenerator) {
            MersenneTwister::Run run(twister);
            loop([&]() {
                drew = true;
                return run.next();
            });
        } else {
            loop([&]() {
                drew = true;
                return libraryDraw();
            });
        }
        if (drew) unsavedDraws = true;
    }

    // The generator state has just been loaded from `.Random.seed` (or made
    // afresh when there was none). May raise an R error: call it only under
    // R's unwind protection.
    static void startRun();
    // Brings `.Random.seed` and R's library up to the draws made since the
    // last callback. Must run on every way out of a run before the
    // random-number scope ends; it allocates, so it may fail (a C++
    // exception, never an R jump).
    static void finishRun();
    // The same on the way out of a failed run: a failure to write is
    // swallowed, since the run's own error is the one to report.
    static void finishRunAfterFailure() noexcept;

    // Both may raise R errors: call them only under R's unwind protection.
    static void saveBeforeCallback() {
        if (unsavedDraws || !seedKnown) writeState();
    }
    // `always` reloads even when `.Random.seed` looks unchanged: a callback
    // that draws and then puts the old `.Random.seed` back leaves the state
    // in the library ahead of it, and only a reload undoes that.
    static void reloadAfterCallback(bool always = false);
    // After a callback that must not change the run (a monitor): the state
    // written out before it goes back into `.Random.seed` and into the
    // generator, whatever the callback drew, assigned or removed.
    static void putBackAfterCallback();

    // After a reload that failed: nothing is known of `.Random.seed`, so the
    // next callback writes the state out first, and R's library holds the
    // only state there is, so the draws go through it.
    static void forgetState() {
        seedKnown = false;
        unsavedDraws = true;
        ownGenerator = false;
    }

    // True while the draws come from the package's own generator.
    static bool usesOwnGenerator() { return ownGenerator; }

    // For a run whose failure leaves a state to continue from (the R
    // interface's): while a callback runs, the `.Random.seed` it began with
    // is kept, so that a run that fails inside a callback can be continued
    // from where that callback began, its draws made again, rather than
    // from where it stopped partway. Off for every run until asked for.
    static void keepSeedsOfCallbacks() { keepingCallSeeds = true; }
    // A series of fitness calls that leave `.Random.seed` alone notes the
    // same vector at every call's start: the anchor is written only when
    // the vector changes.
    static void noteCallbackStart() {
        if (!keepingCallSeeds) return;
        SEXP seed = currentSeed();
        if (seed == R_UnboundValue) seed = R_NilValue;
        if (seed == callStartSeed) return;
        SET_VECTOR_ELT(seedAnchor, 1, seed);
        callStartSeed = seed;
    }
    static void noteCallbackEnd() {
        if (!keepingCallSeeds || callStartSeed == R_NilValue) return;
        SET_VECTOR_ELT(seedAnchor, 1, R_NilValue);
        callStartSeed = R_NilValue;
    }
    // The `.Random.seed` the callback a run failed in began with; NULL when
    // the run did not fail inside a callback or did not keep the seeds.
    static SEXP seedAtFailedCallbackStart() {
        return seedAnchor == nullptr ? R_NilValue : VECTOR_ELT(seedAnchor, 1);
    }

private:
    static double openUnitDraw() {
        return ownGenerator ? twister.next() : libraryDraw();
    }
    // R's runif() draws again while the generator returns exactly 0 or 1
    // (the package's generator never returns either).
    static double libraryDraw() {
        double u;
        do {
            u = unif_rand();
        } while (u <= 0.0 || u >= 1.0);
        return u;
    }

    static bool unsavedDraws;
    static bool seedKnown;
    static bool ownGenerator;
    // False when `options(tavelo.native_generator = FALSE)` sends every draw
    // through R's library for the run (the same numbers, to bisect a fault).
    static bool ownGeneratorAllowed;
    static bool keepingCallSeeds;
    static int kindCode;
    static MersenneTwister twister;
    static std::vector<int> lastSeed;
    // A preserved list holding the `.Random.seed` vector last written or read,
    // and the one the callback in progress began with (see
    // keepSeedsOfCallbacks()).
    static SEXP seedAnchor;
    // The vector the anchor holds, kept at hand for the check after every
    // callback.
    static SEXP anchoredSeed;
    // What the anchor holds as the callback's starting `.Random.seed`
    // (R_NilValue for none; null before the first run).
    static SEXP callStartSeed;
    static void anchorSeed(SEXP seed);

    static SEXP currentSeed();
    static void writeState();
    static void writeOwnState();
    static void rememberSeed();
    static void adoptSeed(SEXP seed);
};

#endif
