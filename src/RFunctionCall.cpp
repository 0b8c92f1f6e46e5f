#include "no_fused_multiply_add.h"

#include "RFunctionCall.h"
#include "RSafeApi.h"
#include "RandomStream.h"

#include <csetjmp>
#include <cstring>

namespace {

// Runs under R's unwind protection only.
SEXP freshDoubleVector(const double* values, int count) {
    SEXP vector = Rf_allocVector(REALSXP, count);
    if (count > 0) std::memcpy(REAL(vector), values, count * sizeof(double));
    return vector;
}

// Evaluates `call` in the global environment with the generator state
// written out before and read back after it.
// Runs under R's unwind protection only.
// The result stays protected while the state is reloaded: reloading can run
// R code (a warning about an invalid `.Random.seed` reaching a handler, an
// active binding) that collects garbage.
SEXP evaluateWithStream(SEXP call, bool keepsStream) {
    RandomStream::saveBeforeCallback();
    RandomStream::noteCallbackStart();
    SEXP result = PROTECT(Rf_eval(call, R_GlobalEnv));
    RandomStream::noteCallbackEnd();
    if (keepsStream) {
        RandomStream::putBackAfterCallback();
    } else {
        RandomStream::reloadAfterCallback();
    }
    UNPROTECT(1);
    return result;
}

// The last call's argument vector can take the next call's values when
// nothing but the call's own cell refers to it: R code that kept it (in a
// variable, a list, an environment, a promise of a captured frame) raised
// its reference count, and then the next call gets a fresh vector. This is
// R's own test for changing a vector in place.
bool reusableArgument(SEXP vector, int count) {
    return TYPEOF(vector) == REALSXP && !ALTREP(vector) && XLENGTH(vector) == count &&
           ATTRIB(vector) == R_NilValue && !MAYBE_SHARED(vector);
}

struct Evaluation {
    SEXP holder;
    bool keepsStream;
};

// Runs inside R_UnwindProtect: only R's own errors may leave it, never a C++
// exception.
SEXP evaluateProtected(void* data) {
    Evaluation* evaluation = static_cast<Evaluation*>(data);
    SEXP result = evaluateWithStream(VECTOR_ELT(evaluation->holder, 0), evaluation->keepsStream);
    SET_VECTOR_ELT(evaluation->holder, 1, result);
    return result;
}

struct Series {
    SEXP holder;
    SEXP vectorCell;
    int calls;
    int count;
    bool reusesUnshared;
    RFunctionCall::ValuesOf valuesOf;
    RFunctionCall::AcceptAnswer accept;
    void* context;
    bool keepsStream;
    int accepted;
};

// Runs under R's unwind protection only (R_UnwindProtect's body).
// No native draw falls between the calls of a series, so the state is read
// back once, after the last of them: whatever one call does to
// `.Random.seed`, the next one's R code draws from `.Random.seed` as it
// stands, and the run's own draws resume from what the series left (a
// failed call reads it back on the way out, as any failed callback does).
// A call that must not change the stream gets its state back after each
// evaluation instead, so that every call starts from the same state.
SEXP evaluateSeriesProtected(void* data) {
    Series* series = static_cast<Series*>(data);
    SEXP call = VECTOR_ELT(series->holder, 0);
    for (int i = 0; i < series->calls; ++i) {
        const double* values = series->valuesOf(series->context, i);
        SEXP previous = series->reusesUnshared ? CAR(series->vectorCell) : R_NilValue;
        if (previous != R_NilValue && reusableArgument(previous, series->count)) {
            if (series->count > 0) {
                std::memcpy(REAL(previous), values, series->count * sizeof(double));
            }
        } else {
            SETCAR(series->vectorCell, freshDoubleVector(values, series->count));
        }
        SEXP answer;
        if (series->keepsStream) {
            answer = evaluateWithStream(call, true);
        } else {
            RandomStream::saveBeforeCallback();
            RandomStream::noteCallbackStart();
            answer = Rf_eval(call, R_GlobalEnv);
        }
        // Reading an ordinary vector allocates nothing; an ALTREP answer runs
        // its class's methods, which may, so only such an answer is
        // protected while it is read.
        const bool guarded = ALTREP(answer);
        if (guarded) PROTECT(answer);
        const bool accepted = series->accept(series->context, i, answer);
        if (!accepted) SET_VECTOR_ELT(series->holder, 1, answer);
        if (guarded) UNPROTECT(1);
        if (!accepted) break;
        series->accepted = i + 1;
    }
    RandomStream::noteCallbackEnd();
    if (!series->keepsStream) RandomStream::reloadAfterCallback();
    return R_NilValue;
}

struct JumpTarget {
    std::jmp_buf buffer;
};

// R_UnwindProtect's clean-up: after an R error or interrupt, leave the C
// frames of R's evaluator and come back to runProtected(), which turns the
// jump into a C++ exception.
void jumpBack(void* data, Rboolean jump) {
    if (jump) std::longjmp(static_cast<JumpTarget*>(data)->buffer, 1);
}

SEXP reloadState(void* data) {
    if (*static_cast<bool*>(data)) {
        RandomStream::putBackAfterCallback();
    } else {
        RandomStream::reloadAfterCallback();
    }
    return R_NilValue;
}

SEXP noteReloadFailure(SEXP, void* failed) {
    *static_cast<bool*>(failed) = true;
    return R_NilValue;
}

struct IsolatedReload {
    bool keepsStream;
    bool failed;
};

void reloadCatchingErrors(void* data) {
    IsolatedReload* reload = static_cast<IsolatedReload*>(data);
    R_tryCatchError(&reloadState, &reload->keepsStream, &noteReloadFailure, &reload->failed);
}

// Runs under R's unwind protection only: R_tryCatchError's body, in a
// top-level context of its own.
SEXP raiseMessage(void* message) {
    Rf_error("%s", static_cast<const char*>(message));
}

SEXP ignoreError(SEXP, void*) {
    return R_NilValue;
}

void raiseMessageCatchingIt(void* message) {
    R_tryCatchError(&raiseMessage, message, &ignoreError, nullptr);
}

// Reads back the state a failed callback left. It runs in a top-level
// context of its own, with its own error handler: the user's handlers never
// see a warning or error of the reload (an invalid `.Random.seed` warns, and
// options(warn = 2) makes that an error), since an exiting handler reached
// now would replace the condition of the callback's own error, which is the
// one the user must get. R keeps the message of the error being handled in
// one buffer, which a failed reload overwrites, so the message is put back
// (by raising it once more under a handler that ignores it). A reload that
// fails leaves the state unknown. A call that keeps the stream puts the
// state from before it back instead.
void reloadAfterFailure(bool keepsStream) {
    char message[8192];
    std::strncpy(message, R_curErrorBuf(), sizeof(message) - 1);
    message[sizeof(message) - 1] = '\0';
    IsolatedReload reload = {keepsStream, false};
    if (!R_ToplevelExec(&reloadCatchingErrors, &reload) || reload.failed) {
        RandomStream::forgetState();
        R_ToplevelExec(&raiseMessageCatchingIt, message);
    }
}

}  // namespace

RFunctionCall::RFunctionCall(SEXP function, int argumentCount, bool keepsStream)
    : holder(R_NilValue), keepsStream(keepsStream) {
    // Built under the protection, so that an allocation R refuses becomes a
    // C++ exception; the holder is preserved only once complete.
    auto build = [&]() {
        SEXP call = PROTECT(Rf_allocVector(LANGSXP, argumentCount + 1));
        SETCAR(call, function);
        SEXP built = PROTECT(Rf_allocVector(VECSXP, 3));
        SET_VECTOR_ELT(built, 0, call);
        SET_VECTOR_ELT(built, 2, R_MakeUnwindCont());
        R_PreserveObject(built);
        UNPROTECT(2);
        holder = built;
    };
    RSafe::run(build);
}

RFunctionCall::~RFunctionCall() {
    R_ReleaseObject(holder);
}

SEXP RFunctionCall::argumentCell(int index) const {
    SEXP cell = CDR(VECTOR_ELT(holder, 0));
    for (int i = 0; i < index; ++i) cell = CDR(cell);
    return cell;
}

void RFunctionCall::setArgument(int index, SEXP value) {
    SETCAR(argumentCell(index), value);
}

SEXP RFunctionCall::argument(int index) const {
    return CAR(argumentCell(index));
}

SEXP RFunctionCall::invoke() {
    Evaluation evaluation = {holder, keepsStream};
    return runProtected(&evaluateProtected, &evaluation);
}

int RFunctionCall::invokeSeries(int index, int calls, int count, ValuesOf valuesOf,
                                AcceptAnswer accept, void* context, bool reusesUnshared) {
    Series series = {holder, argumentCell(index), calls, count, reusesUnshared, valuesOf,
                     accept, context, keepsStream, 0};
    runProtected(&evaluateSeriesProtected, &series);
    return series.accepted;
}

SEXP RFunctionCall::lastAnswer() const {
    return VECTOR_ELT(holder, 1);
}

SEXP RFunctionCall::runProtected(SEXP (*body)(void*), void* data) {
    // One continuation token serves every evaluation of this call (R resets
    // it each time); making one per evaluation would allocate on every
    // fitness call.
    SEXP token = VECTOR_ELT(holder, 2);
    JumpTarget target;
    if (setjmp(target.buffer)) {
        // The callback failed: its changes to `.Random.seed` still count.
        // The token stays preserved until R resumes its unwinding with it.
        RSafe::run([&] { R_PreserveObject(token); });
        Rcpp::LongjumpException failure(token);
        reloadAfterFailure(keepsStream);
        throw failure;
    }
    return R_UnwindProtect(body, data, &jumpBack, &target, token);
}
