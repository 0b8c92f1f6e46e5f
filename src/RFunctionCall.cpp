#include "RFunctionCall.h"
#include "RandomStream.h"

#include <csetjmp>
#include <cstring>

namespace {

struct Evaluation {
    SEXP holder;
    SEXP vectorCell;
    const double* values;
    int count;
    bool reloadAlways;
};

// Runs inside R_UnwindProtect: only R's own errors may leave it, never a C++
// exception.
SEXP evaluateProtected(void* data) {
    Evaluation* evaluation = static_cast<Evaluation*>(data);
    if (evaluation->vectorCell != R_NilValue) {
        SEXP vector = Rf_allocVector(REALSXP, evaluation->count);
        if (evaluation->count > 0) {
            std::memcpy(REAL(vector), evaluation->values,
                        evaluation->count * sizeof(double));
        }
        SETCAR(evaluation->vectorCell, vector);
    }
    RandomStream::saveBeforeCallback();
    SEXP result = Rf_eval(VECTOR_ELT(evaluation->holder, 0), R_GlobalEnv);
    SET_VECTOR_ELT(evaluation->holder, 1, result);
    RandomStream::reloadAfterCallback(evaluation->reloadAlways);
    return result;
}

struct JumpTarget {
    std::jmp_buf buffer;
};

// R_UnwindProtect's clean-up: after an R error or interrupt, leave the C
// frames of R's evaluator and come back to evaluate(), which turns the jump
// into a C++ exception.
void jumpBack(void* data, Rboolean jump) {
    if (jump) std::longjmp(static_cast<JumpTarget*>(data)->buffer, 1);
}

SEXP reloadProtected(void* data) {
    RandomStream::reloadAfterCallback(static_cast<Evaluation*>(data)->reloadAlways);
    return R_NilValue;
}

}  // namespace

RFunctionCall::RFunctionCall(SEXP function, int argumentCount, bool restoresGeneratorState)
    : restoresGeneratorState(restoresGeneratorState) {
    SEXP call = PROTECT(Rf_allocVector(LANGSXP, argumentCount + 1));
    SETCAR(call, function);
    holder = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(holder, 0, call);
    SET_VECTOR_ELT(holder, 2, R_MakeUnwindCont());
    R_PreserveObject(holder);
    UNPROTECT(2);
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

SEXP RFunctionCall::invoke() {
    return evaluate(-1, nullptr, 0);
}

SEXP RFunctionCall::invokeWithFreshVector(int index, const double* values, int count) {
    return evaluate(index, values, count);
}

SEXP RFunctionCall::evaluate(int index, const double* values, int count) {
    Evaluation evaluation = {holder, index >= 0 ? argumentCell(index) : R_NilValue,
                             values, count, restoresGeneratorState};
    // One continuation token serves every evaluation of this call (R resets
    // it each time); making one per evaluation would allocate on every
    // fitness call.
    SEXP token = VECTOR_ELT(holder, 2);
    JumpTarget target;
    if (setjmp(target.buffer)) {
        // The callback failed: its changes to `.Random.seed` still count.
        // The token stays preserved until R resumes its unwinding with it.
        R_PreserveObject(token);
        Rcpp::LongjumpException failure(token);
        Rcpp::unwindProtect(&reloadProtected, &evaluation);
        throw failure;
    }
    return R_UnwindProtect(&evaluateProtected, &evaluation, &jumpBack, &target, token);
}
