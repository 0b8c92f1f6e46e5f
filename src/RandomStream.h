#ifndef TAVELO_RANDOMSTREAM_H
#define TAVELO_RANDOMSTREAM_H

#include <R_ext/Random.h>
#include <Rinternals.h>
#include <vector>

// Keeps the native draws and the draws of the R callbacks one stream.
//
// During a run R's generator state lives in the C library (the entry point's
// random-number scope loaded it). An R function that draws reloads
// `.Random.seed` first, so the state must be written back before every
// callback that follows native draws, and read again after a callback that
// changed `.Random.seed` (by drawing, by set.seed() or by assigning it).
// Writing allocates a fresh 626-integer vector, so it happens only when
// native draws were made since the last write; reading happens only when
// `.Random.seed` differs from what was last written or read.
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

    // The generator state has just been loaded from `.Random.seed` (or made
    // afresh when there was none): the first callback must write it out.
    static void startRun();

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
    // next callback writes the state out first.
    static void forgetState() {
        seedKnown = false;
        unsavedDraws = true;
    }

private:
    // R's runif() draws again while the generator returns exactly 0 or 1.
    static double openUnitDraw() {
        double u;
        do {
            u = unif_rand();
        } while (u <= 0.0 || u >= 1.0);
        return u;
    }

    static bool unsavedDraws;
    static bool seedKnown;
    static std::vector<int> lastSeed;
    // A preserved list holding the `.Random.seed` vector last written or read.
    static SEXP seedAnchor;

    static SEXP currentSeed();
    static void writeState();
    static void rememberSeed();
};

#endif
