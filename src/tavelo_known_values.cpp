#include "tavelo_known_values.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "KnownPointsMatrix.h"
#include "RSafeApi.h"
#include "RValueConversion.h"
#include "entry_points.h"

// The table behind an R handle from tavelo_known_values(), for points of
// `genes` genes.
KnownValues* knownValuesTable(SEXP handle, int genes) {
    if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrAddr(handle) == nullptr) {
        throw Rcpp::exception("knownValues must be a table made by tavelo_known_values", false);
    }
    KnownValues* table = Rcpp::XPtr<KnownValues>(handle).get();
    if (table->getGenes() != genes) {
        throw Rcpp::exception("knownValues holds points of another number of genes", false);
    }
    return table;
}

// A new, empty table of scored points of `genes` genes that may take
// `memory` bytes, for one search of the R interface: its epochs share it, so
// a point scored in one is not scored again in the next (or, with
// `averaging`, a noisy fitness's values at a point are averaged across
// them). R frees it when the handle is collected.
extern "C" SEXP tavelo_known_values(SEXP genesSEXP, SEXP memorySEXP, SEXP averagingSEXP,
                                    SEXP violationsSEXP) {
    BEGIN_RCPP
    const int genes = intFromR(genesSEXP);
    const double memory = doubleFromR(memorySEXP);
    const bool averaging = intFromR(averagingSEXP) == 1;
    const bool violations = intFromR(violationsSEXP) == 1;
    if (genes == NA_INTEGER || genes < 0 || !(memory >= 0)) {
        throw Rcpp::exception("genes must be at least 0 and memory a number of bytes", false);
    }
    const double most = static_cast<double>(std::numeric_limits<std::size_t>::max() / 2);
    std::unique_ptr<KnownValues> table(
        new KnownValues(genes, static_cast<std::size_t>(std::min(memory, most)), averaging,
                        violations));
    Rcpp::XPtr<KnownValues> handle(table.get(), true);
    table.release();
    return handle;
    END_RCPP
}

// Tells the table the value of a point scored outside a run (the
// refinement's best, the points of an earlier search), so that the next
// epoch does not score it again; a table that averages adds it to the
// values it has.
extern "C" SEXP tavelo_known_values_add(SEXP handleSEXP, SEXP genesSEXP, SEXP valueSEXP) {
    BEGIN_RCPP
    Rcpp::NumericVector genes = numericVectorFromR(genesSEXP);
    KnownValues* table = knownValuesTable(handleSEXP, static_cast<int>(genes.size()));
    const double value = doubleFromR(valueSEXP);
    table->makeRoomFor(1);
    int entry = table->find(genes.begin());
    if (entry == KnownValues::none) entry = table->add(genes.begin());
    if (table->averages() && table->knowsValue(entry)) {
        table->addObservation(entry, value);
    } else {
        table->setValue(entry, value);
    }
    return R_NilValue;
    END_RCPP
}

// The value known at a point and the number of values behind it, or NULL
// when the table does not know the point.
extern "C" SEXP tavelo_known_values_lookup(SEXP handleSEXP, SEXP genesSEXP) {
    BEGIN_RCPP
    Rcpp::NumericVector genes = numericVectorFromR(genesSEXP);
    KnownValues* table = knownValuesTable(handleSEXP, static_cast<int>(genes.size()));
    const int entry = table->find(genes.begin());
    if (entry == KnownValues::none || !table->knowsValue(entry)) return R_NilValue;
    return Rcpp::NumericVector::create(table->value(entry), table->count(entry));
    END_RCPP
}

// The points of the table that have values, in the order they were
// added, as list(points = matrix, values, counts, violations): a saved
// search takes its table along, and tavelo_known_values_restore() puts it
// back. Each point is a column of `points` (genes x points), the layout the
// table keeps them in. Every result of a search makes this export, so when
// every entry has its value (a run that did not fail partway through a
// pass) `points` is a view of the table's memory rather than a copy
// (KnownPointsMatrix); otherwise the points with values are copied, one
// block per point.
extern "C" SEXP tavelo_known_values_export(SEXP handleSEXP) {
    BEGIN_RCPP
    if (TYPEOF(handleSEXP) != EXTPTRSXP || R_ExternalPtrAddr(handleSEXP) == nullptr) {
        throw Rcpp::exception("knownValues must be a table made by tavelo_known_values", false);
    }
    const KnownValues* table = Rcpp::XPtr<KnownValues>(handleSEXP).get();
    // Two walks, one to count the entries with values and one to copy them,
    // so that no list of them is built: a result exports every point its
    // search scored.
    const int entries = static_cast<int>(table->size());
    int rows = 0;
    for (int entry = 0; entry < entries; ++entry) {
        if (table->knowsValue(entry)) ++rows;
    }
    const int genes = table->getGenes();
    const bool viewed = genes > 0 && rows > 0 && rows == entries;
    // Not an Rcpp matrix: Rcpp asks for the data pointer, which would make
    // the view copy itself.
    const Rcpp::RObject points =
        viewed ? KnownPointsMatrix::make(*table, rows)
               : RSafe::build([&] { return Rf_allocMatrix(REALSXP, genes, rows); });
    Rcpp::NumericVector values(RSafe::call([&] { return Rf_allocVector(REALSXP, rows); }));
    Rcpp::NumericVector counts(RSafe::call([&] { return Rf_allocVector(REALSXP, rows); }));
    Rcpp::NumericVector violations(RSafe::call([&] { return Rf_allocVector(REALSXP, rows); }));
    double* columns = viewed ? nullptr : REAL(points);
    double* valueCells = REAL(values);
    double* countCells = REAL(counts);
    double* violationCells = REAL(violations);
    for (int entry = 0, i = 0; entry < entries; ++entry) {
        if (!table->knowsValue(entry)) continue;
        if (columns != nullptr && genes > 0) {
            std::memcpy(columns + static_cast<R_xlen_t>(genes) * i, table->genesOf(entry),
                        static_cast<std::size_t>(genes) * sizeof(double));
        }
        valueCells[i] = table->value(entry);
        countCells[i] = table->count(entry);
        violationCells[i] = table->violation(entry);
        ++i;
    }
    return RSafe::call([&]() -> SEXP {
        return Rcpp::List::create(Rcpp::Named("points") = static_cast<SEXP>(points),
                                  Rcpp::Named("values") = values,
                                  Rcpp::Named("counts") = counts,
                                  Rcpp::Named("violations") = violations);
    });
    END_RCPP
}

// Puts the points of an export of tavelo_known_values_export() back into an
// empty table, in their order, so that the table knows what the saved one
// knew (values and counts alike) and forgets at the same moment.
extern "C" SEXP tavelo_known_values_restore(SEXP handleSEXP, SEXP pointsSEXP, SEXP valuesSEXP,
                                            SEXP countsSEXP, SEXP violationsSEXP) {
    BEGIN_RCPP
    if (TYPEOF(pointsSEXP) != REALSXP || !Rf_isMatrix(pointsSEXP) ||
        TYPEOF(valuesSEXP) != REALSXP || TYPEOF(countsSEXP) != REALSXP ||
        TYPEOF(violationsSEXP) != REALSXP || XLENGTH(valuesSEXP) != Rf_ncols(pointsSEXP) ||
        XLENGTH(countsSEXP) != Rf_ncols(pointsSEXP) ||
        XLENGTH(violationsSEXP) != Rf_ncols(pointsSEXP)) {
        throw Rcpp::exception("the saved table of known values is damaged", false);
    }
    KnownValues* table = knownValuesTable(handleSEXP, Rf_nrows(pointsSEXP));
    if (table->size() != 0) throw Rcpp::exception("the table must be empty", false);
    const int genes = Rf_nrows(pointsSEXP);
    const int rows = Rf_ncols(pointsSEXP);
    table->makeRoomFor(rows);
    // The points of a result still in memory read the table they came from
    // (KnownPointsMatrix), which hands out no data pointer without copying
    // itself whole: such a matrix is read a point at a time instead.
    const double* cells = static_cast<const double*>(
        RSafe::call([&] { return DATAPTR_OR_NULL(pointsSEXP); }));
    std::vector<double> read(cells == nullptr ? static_cast<std::size_t>(genes) : 0);
    for (int i = 0; i < rows; ++i) {
        const R_xlen_t start = static_cast<R_xlen_t>(genes) * i;
        const double* point = read.data();
        if (cells != nullptr) {
            point = cells + start;
        } else {
            RSafe::run([&] { REAL_GET_REGION(pointsSEXP, start, genes, read.data()); });
        }
        int entry = table->find(point);
        if (entry == KnownValues::none) entry = table->add(point);
        const double count = REAL(countsSEXP)[i];
        table->restoreValue(entry, REAL(valuesSEXP)[i], count >= 1 ? count : 1);
        table->setViolation(entry, REAL(violationsSEXP)[i]);
    }
    return R_NilValue;
    END_RCPP
}

