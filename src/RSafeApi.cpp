/*
 * Adapts a plain function and its data pointer to Rcpp::unwindProtect, whose callback takes one
 * pointer and returns a SEXP.
 */
#include "RSafeApi.h"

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

}  // namespace RSafe
