#ifndef TAVELO_KNOWNPOINTSMATRIX_H
#define TAVELO_KNOWNPOINTSMATRIX_H

#include <Rcpp.h>
#include <Rversion.h>
#include <R_ext/Rdynload.h>
// R 3.5's header names a parameter `class`.
#if R_VERSION < R_Version(3, 6, 0)
#define class altrepClass
extern "C" {
#include <R_ext/Altrep.h>
}
#undef class
#else
#include <R_ext/Altrep.h>
#endif

#include <cstddef>
#include <memory>
#include <vector>

#include "KnownValues.h"

// The points of a table of scored points as an R matrix (genes x points)
// that reads the table's own memory instead of a copy of it. Every result
// of a search carries the points it scored, and copying them into a fresh
// R vector wrote each point a second time, into memory the system had to
// map first.
//
// The matrix shares the table's chunks of genes. A chunk never moves and an
// entry's genes never change once added, and forgetting the table only
// drops the table's own references, so the points the matrix shows stay as
// they were when it was made, whatever the table does next.
//
// It is an ALTREP vector: R reads its elements and regions through its
// methods; anything that asks for the data pointer (a change in place, a
// duplicate, most of R's arithmetic, saveRDS(), which writes a vector from
// its data pointer) gets a plain copy made then, and the chunks are let go.
// A file holds an ordinary numeric matrix.
class KnownPointsMatrix {
public:
    // Registers the ALTREP class; from R_init_tavelo.
    static void registerClass(DllInfo* dll);

    // The first `points` entries of `table` as a matrix; every one of them
    // must have its value. Unprotected: protect it before the next
    // allocation. R's refusals arrive as C++ exceptions (its allocations
    // run under RSafe), and nothing is leaked then.
    static Rcpp::RObject make(const KnownValues& table, int points);

private:
    KnownPointsMatrix(const KnownValues& table, int points);

    int genes;
    R_xlen_t cells;
    int chunkShift;
    std::size_t entriesPerChunk;
    std::vector<std::shared_ptr<double>> chunks;

    const double* genesOf(std::size_t point) const;
    double element(R_xlen_t index) const;
    void copyRegion(R_xlen_t start, R_xlen_t count, double* out) const;

    static R_altrep_class_t matrixClass;
    static KnownPointsMatrix* viewOf(SEXP matrix);
    static void deleteView(SEXP handle);
    static R_xlen_t lengthOf(SEXP matrix);
    static void* dataOf(SEXP matrix, Rboolean writeable);
    static const void* dataOrNullOf(SEXP matrix);
    static double elementOf(SEXP matrix, R_xlen_t index);
    static R_xlen_t regionOf(SEXP matrix, R_xlen_t start, R_xlen_t count, double* out);
    static Rboolean inspect(SEXP matrix, int, int, int, void (*)(SEXP, int, int, int));
};

#endif
