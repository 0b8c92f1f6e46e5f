#include "RSafeApi.h"
#include "RValueConversion.h"

namespace RSafe {

namespace {

struct Call {
    void (*body)(void*);
    void* data;
};

SEXP callBody(void* data) {
    Call* call = static_cast<Call*>(data);
    call->body(call->data);
    return R_NilValue;
}

}  // namespace

void run(void (*body)(void* data), void* data) {
    Call call = {body, data};
    Rcpp::unwindProtect(&callBody, &call);
}

SEXP allocateDoubles(R_xlen_t length) {
    SEXP result = R_NilValue;
    auto body = [&]() { result = Rf_allocVector(REALSXP, length); };
    run(body);
    return result;
}

SEXP allocateDoubleMatrix(int rows, int columns) {
    SEXP result = R_NilValue;
    auto body = [&]() { result = Rf_allocMatrix(REALSXP, rows, columns); };
    run(body);
    return result;
}

SEXP allocateList(R_xlen_t length) {
    SEXP result = R_NilValue;
    auto body = [&]() { result = Rf_allocVector(VECSXP, length); };
    run(body);
    return result;
}

SEXP scalarInteger(int value) {
    SEXP result = R_NilValue;
    auto body = [&]() { result = Rf_ScalarInteger(value); };
    run(body);
    return result;
}

SEXP scalarReal(double value) {
    SEXP result = R_NilValue;
    auto body = [&]() { result = Rf_ScalarReal(value); };
    run(body);
    return result;
}

R_xlen_t vectorLength(SEXP vector) {
    if (!ALTREP(vector)) return XLENGTH(vector);
    R_xlen_t result = 0;
    auto body = [&]() { result = XLENGTH(vector); };
    run(body);
    return result;
}

void copyAsDoubles(SEXP vector, double* target, R_xlen_t count) {
    if (TYPEOF(vector) == REALSXP && !ALTREP(vector)) {
        const double* values = REAL(vector);
        std::copy(values, values + count, target);
        return;
    }
    // doubleAt only throws for types that are not numbers; callers check
    // the type first, so nothing but R errors can leave the loop.
    auto body = [&]() {
        for (R_xlen_t i = 0; i < count; ++i) target[i] = numberAt(vector, i);
    };
    run(body);
}

void checkInterrupt() {
    auto body = []() { R_CheckUserInterrupt(); };
    run(body);
}

}  // namespace RSafe
