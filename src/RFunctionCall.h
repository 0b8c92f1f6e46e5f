#ifndef TAVELO_RFUNCTIONCALL_H
#define TAVELO_RFUNCTIONCALL_H

#include <Rcpp.h>

// A call of an R function with positional, unnamed arguments, built once and
// evaluated in R's global environment as often as needed.
//
// Evaluation runs under R's unwind protection: an R error or an interrupt in
// the function comes back as Rcpp::LongjumpException, so that every C++
// destructor runs before R resumes its own unwinding with the original
// condition. Around every evaluation the generator state is written out and
// read back as RandomStream describes, also when the function fails.
class RFunctionCall {
public:
    // With `keepsStream`, the call cannot change the run's random stream:
    // whatever the function draws or does to `.Random.seed`, the generator
    // state goes back after it (also when it fails) to what it was before.
    RFunctionCall(SEXP function, int argumentCount, bool keepsStream = false);
    ~RFunctionCall();

    RFunctionCall(const RFunctionCall&) = delete;
    RFunctionCall& operator=(const RFunctionCall&) = delete;

    // Stores `value` as argument `index` (0-based); the call keeps it alive.
    void setArgument(int index, SEXP value);
    SEXP argument(int index) const;

    // Evaluates the call. The result stays protected until the next
    // evaluation or the end of this object.
    SEXP invoke();

    // A series of `calls` evaluations under one unwind protection, for the
    // scoring pass where the protection would otherwise cost about as much
    // as a trivial R function. The generator state is written out before the
    // first call if native draws preceded it, and read back once, after the
    // last call (or the one that failed): nothing draws natively in between.
    // Before evaluation i, argument `index` is a fresh double vector of
    // `count` values from `valuesOf(context, i)` (with `reusesUnshared`, the
    // last call's vector refilled when nothing but the call refers to it);
    // `accept(context, i, answer)` takes each answer and returns false to
    // end the series there. Returns the number of accepted answers; when it
    // is below `calls`, the refused answer stays protected and is returned
    // by lastAnswer(). Neither callback may throw a C++ exception, and
    // `accept` may allocate R memory only while reading an ALTREP answer
    // (the only kind the series protects while it is read).
    typedef const double* (*ValuesOf)(void* context, int call);
    typedef bool (*AcceptAnswer)(void* context, int call, SEXP answer);
    int invokeSeries(int index, int calls, int count, ValuesOf valuesOf, AcceptAnswer accept,
                     void* context, bool reusesUnshared = false);
    SEXP lastAnswer() const;

private:
    // holder[0] is the call, holder[1] the last result, holder[2] the
    // continuation token of R's unwind protection.
    SEXP holder;
    bool keepsStream;

    SEXP argumentCell(int index) const;
    SEXP runProtected(SEXP (*body)(void*), void* data);
};

#endif
