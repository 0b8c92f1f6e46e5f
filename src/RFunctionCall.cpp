#include "RFunctionCall.h"
#include "RandomStream.h"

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

SEXP reloadProtected(void* data) {
    RandomStream::reloadAfterCallback(static_cast<Evaluation*>(data)->reloadAlways);
    return R_NilValue;
}

}  // namespace

RFunctionCall::RFunctionCall(SEXP function, int argumentCount, bool restoresGeneratorState)
    : restoresGeneratorState(restoresGeneratorState) {
    SEXP call = PROTECT(Rf_allocVector(LANGSXP, argumentCount + 1));
    SETCAR(call, function);
    holder = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(holder, 0, call);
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
    try {
        return Rcpp::unwindProtect(&evaluateProtected, &evaluation);
    } catch (Rcpp::LongjumpException&) {
        // The callback failed: its changes to `.Random.seed` still count.
        Rcpp::unwindProtect(&reloadProtected, &evaluation);
        throw;
    }
}
