#ifndef TAVELO_RSAFEAPI_H
#define TAVELO_RSAFEAPI_H

#include <Rcpp.h>

#include <type_traits>
#include <utility>

// R API calls that can raise an R error (an allocation beyond R's memory
// limit, an ALTREP vector whose methods fail, an interrupt), run under R's
// unwind protection so that the error arrives as Rcpp::LongjumpException: a
// C++ exception, so every destructor of the run (the registry, the bound
// arrays, the run-in-progress mark) runs before R goes on unwinding. Called
// bare, the same error would jump over those destructors and leave the next
// run refused and the memory held. tools/check-r-calls.R refuses such calls
// outside this protection.
namespace RSafe {

// Runs `body(data)` under the protection; `body` must not throw.
void run(void (*body)(void* data), void* data);

// Runs `body()` under the protection; `body` must not throw.
template <typename Body>
void run(Body&& body) {
    using Plain = typename std::remove_reference<Body>::type;
    run([](void* data) { (*static_cast<Plain*>(data))(); }, &body);
}

// Runs `body()` under the protection and returns its value; `body` must not
// throw. An R object comes back unprotected: wrap it (in an Rcpp object or
// PROTECT) before the next allocation.
template <typename Body>
auto call(Body&& body) -> decltype(body()) {
    decltype(body()) result{};
    run([&] { result = body(); });
    return result;
}

// Runs `body()` under the protection and returns the R object it made,
// protected for as long as the handle lives. Every function that builds an
// R object for another part of the library returns it this way: a bare
// SEXP handed on is unprotected in the caller, and the next allocation
// there (a list that stores it, say) can collect it.
template <typename Body>
Rcpp::RObject build(Body&& body) {
    return Rcpp::RObject(call(std::forward<Body>(body)));
}

// XLENGTH, also of an ALTREP vector (whose length method may fail).
inline R_xlen_t vectorLength(SEXP vector) {
    if (!ALTREP(vector)) return XLENGTH(vector);
    return call([&] { return XLENGTH(vector); });
}

}  // namespace RSafe

#endif
