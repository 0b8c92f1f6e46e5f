#include "KnownPointsMatrix.h"

#include <algorithm>
#include <cstring>

#include "RSafeApi.h"

R_altrep_class_t KnownPointsMatrix::matrixClass;

KnownPointsMatrix::KnownPointsMatrix(const KnownValues& table, int points)
    : genes(table.getGenes()),
      cells(static_cast<R_xlen_t>(table.getGenes()) * points),
      chunkShift(table.getChunkShift()),
      entriesPerChunk(std::size_t(1) << table.getChunkShift()),
      chunks(table.chunksFor(static_cast<std::size_t>(points))) {}

// Laid out as the table lays out its entries (see KnownValues::genesOf).
const double* KnownPointsMatrix::genesOf(std::size_t point) const {
    return chunks[point >> chunkShift].get() + (point & (entriesPerChunk - 1)) * genes;
}

double KnownPointsMatrix::element(R_xlen_t index) const {
    return genesOf(static_cast<std::size_t>(index / genes))[index % genes];
}

// A region may start and end inside a point: each point's part of it is
// one block copy from its chunk.
void KnownPointsMatrix::copyRegion(R_xlen_t start, R_xlen_t count, double* out) const {
    while (count > 0) {
        const std::size_t point = static_cast<std::size_t>(start / genes);
        const int gene = static_cast<int>(start % genes);
        const R_xlen_t run = std::min<R_xlen_t>(genes - gene, count);
        std::memcpy(out, genesOf(point) + gene, static_cast<std::size_t>(run) * sizeof(double));
        out += run;
        start += run;
        count -= run;
    }
}

KnownPointsMatrix* KnownPointsMatrix::viewOf(SEXP matrix) {
    return static_cast<KnownPointsMatrix*>(R_ExternalPtrAddr(R_altrep_data1(matrix)));
}

void KnownPointsMatrix::deleteView(SEXP handle) {
    delete static_cast<KnownPointsMatrix*>(R_ExternalPtrAddr(handle));
    R_ClearExternalPtr(handle);
}

// The methods below are called by R, from its own code, with no C++ frame
// between them and R's: an R error raised in one (R refusing an allocation)
// unwinds nothing that needs destroying.

R_xlen_t KnownPointsMatrix::lengthOf(SEXP matrix) {
    return viewOf(matrix)->cells;
}

// The plain copy, made on the first request for the data pointer, replaces
// the view from then on: a change in place goes into the copy, and the
// chunks are let go.
void* KnownPointsMatrix::dataOf(SEXP matrix, Rboolean) {
    SEXP copy = R_altrep_data2(matrix);
    if (copy == R_NilValue) {
        KnownPointsMatrix* view = viewOf(matrix);
        // Outside the protection on purpose: called by R (see above).
        copy = PROTECT(Rf_allocVector(REALSXP, view->cells));
        view->copyRegion(0, view->cells, REAL(copy));
        R_set_altrep_data2(matrix, copy);
        UNPROTECT(1);
        std::vector<std::shared_ptr<double>>().swap(view->chunks);
    }
    return REAL(copy);
}

const void* KnownPointsMatrix::dataOrNullOf(SEXP matrix) {
    SEXP copy = R_altrep_data2(matrix);
    return copy == R_NilValue ? nullptr : REAL(copy);
}

double KnownPointsMatrix::elementOf(SEXP matrix, R_xlen_t index) {
    SEXP copy = R_altrep_data2(matrix);
    return copy == R_NilValue ? viewOf(matrix)->element(index) : REAL(copy)[index];
}

R_xlen_t KnownPointsMatrix::regionOf(SEXP matrix, R_xlen_t start, R_xlen_t count,
                                     double* out) {
    const R_xlen_t length = lengthOf(matrix);
    if (start >= length || count <= 0) return 0;
    const R_xlen_t copied = std::min(count, length - start);
    SEXP copy = R_altrep_data2(matrix);
    if (copy == R_NilValue) {
        viewOf(matrix)->copyRegion(start, copied, out);
    } else {
        std::memcpy(out, REAL(copy) + start, static_cast<std::size_t>(copied) * sizeof(double));
    }
    return copied;
}

// What .Internal(inspect()) shows: whether the matrix still reads the
// table's memory.
Rboolean KnownPointsMatrix::inspect(SEXP matrix, int, int, int, void (*)(SEXP, int, int, int)) {
    Rprintf(" tavelo_known_points (%s)\n",
            R_altrep_data2(matrix) == R_NilValue ? "a view of the table" : "copied");
    return TRUE;
}

void KnownPointsMatrix::registerClass(DllInfo* dll) {
    matrixClass = R_make_altreal_class("tavelo_known_points", "tavelo", dll);
    R_set_altrep_Length_method(matrixClass, &KnownPointsMatrix::lengthOf);
    R_set_altvec_Dataptr_method(matrixClass, &KnownPointsMatrix::dataOf);
    R_set_altvec_Dataptr_or_null_method(matrixClass, &KnownPointsMatrix::dataOrNullOf);
    R_set_altreal_Elt_method(matrixClass, &KnownPointsMatrix::elementOf);
    R_set_altreal_Get_region_method(matrixClass, &KnownPointsMatrix::regionOf);
    R_set_altrep_Inspect_method(matrixClass, &KnownPointsMatrix::inspect);
}

// The view is owned by the external pointer from the moment its finalizer
// is registered; until then by `view`, so that every failure before frees it.
Rcpp::RObject KnownPointsMatrix::make(const KnownValues& table, int points) {
    std::unique_ptr<KnownPointsMatrix> view(new KnownPointsMatrix(table, points));
    Rcpp::Shield<SEXP> handle(
        RSafe::call([] { return R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue); }));
    RSafe::run([&] { R_RegisterCFinalizerEx(handle, &KnownPointsMatrix::deleteView, TRUE); });
    R_SetExternalPtrAddr(handle, view.release());
    Rcpp::Shield<SEXP> matrix(
        RSafe::call([&] { return R_new_altrep(matrixClass, handle, R_NilValue); }));
    const int genes = table.getGenes();
    RSafe::run([&] {
        SEXP dims = PROTECT(Rf_allocVector(INTSXP, 2));
        INTEGER(dims)[0] = genes;
        INTEGER(dims)[1] = points;
        Rf_setAttrib(matrix, R_DimSymbol, dims);
        UNPROTECT(1);
    });
    return Rcpp::RObject(static_cast<SEXP>(matrix));
}
