#include "no_fused_multiply_add.h"

#include "Chromosome.h"
#include "ChromosomeArena.h"
#include "RSafeApi.h"
#include "RandomStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

std::vector<Chromosome*> Chromosome::chromosomesEverCreated;
unsigned Chromosome::collections = 0;

// The genes start right after the object, which keeps them aligned for
// doubles.
static_assert(sizeof(Chromosome) % alignof(double) == 0,
              "genes placed after a chromosome must be aligned");

double* allocateDoubles(int count) {
    // malloc(0) may legally return null; ask for one byte so that a null
    // pointer always means the allocation failed.
    size_t bytes = count > 0 ? static_cast<size_t>(count) * sizeof(double) : 1;
    double* block = static_cast<double*>(std::malloc(bytes));
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void Chromosome::deleteRegistered() {
    // The size is read again before each step, as a destructor must never
    // register anything; the entries are deleted in creation order.
    for (size_t i = 0; i < chromosomesEverCreated.size(); ++i) {
        delete chromosomesEverCreated[i];
    }
    chromosomesEverCreated.clear();
    ChromosomeArena::releaseAll();
}

void Chromosome::release(Chromosome* chromosome) noexcept {
    const std::size_t bytes = sizeof(Chromosome) + geneBytes(chromosome->length);
    chromosome->~Chromosome();
    ChromosomeArena::release(chromosome, bytes);
}

void Chromosome::deleteUnreachable(const std::vector<Chromosome*>& population) noexcept {
    const unsigned mark = ++collections;
    // Father lines merge: a walk stops where an earlier one passed.
    for (Chromosome* member : population) {
        for (Chromosome* c = member; c != nullptr && c->reachedBy != mark; c = c->father) {
            c->reachedBy = mark;
        }
    }
    // One walk from the newest to the oldest. A chromosome's parents were
    // made before it and sit earlier in the registry, so when a kept
    // chromosome is reached its mother has not been released yet and her
    // mark can still be read; the link goes if she is not kept. The kept
    // ones gather at the end of the registry and move to its front, still in
    // creation order, so that deleteRegistered() deletes the oldest first.
    std::vector<Chromosome*>& registry = chromosomesEverCreated;
    size_t firstKept = registry.size();
    for (size_t i = registry.size(); i-- > 0;) {
        Chromosome* c = registry[i];
        if (c->reachedBy != mark) {
            release(c);
            continue;
        }
        if (c->mother != nullptr && c->mother->reachedBy != mark) c->mother = nullptr;
        registry[--firstKept] = c;
    }
    std::copy(registry.begin() + firstKept, registry.end(), registry.begin());
    registry.resize(registry.size() - firstKept);
}

void Chromosome::setMaxValues(double value) {
    if (maxValues == nullptr) maxValues = allocateDoubles(length);
    std::fill(maxValues, maxValues + length, value);
}

void Chromosome::setMinValues(double value) {
    if (minValues == nullptr) minValues = allocateDoubles(length);
    std::fill(minValues, minValues + length, value);
}

void Chromosome::setGenes(const double* source) {
    if (length > 0) std::memcpy(genes, source, length * sizeof(double));
}

void Chromosome::randomize() {
    // One draw per gene, gene 0 first: the order is part of what makes a run
    // repeat under set.seed().
    RandomStream::drawing([&](auto draw) {
        for (int i = 0; i < length; ++i) {
            double u = draw();
            genes[i] = (maxValues[i] - minValues[i]) * u + minValues[i];
        }
    });
}

Chromosome* Chromosome::clone() {
    Chromosome* copy = new (length) Chromosome(length);
    copy->maxValues = maxValues;
    copy->minValues = minValues;
    copy->fitness = fitness;
    copy->violation = violation;
    if (length > 0) std::memcpy(copy->genes, genes, length * sizeof(double));
    return copy;
}

void Chromosome::Mutate(double mutationProb) {
    // A gene draws its test number and, only when it mutates, its new value
    // right after it; a NaN probability never passes the strict test.
    RandomStream::drawing([&](auto draw) {
        for (int i = 0; i < length; ++i) {
            double test = draw();
            if (mutationProb > test) {
                double u = draw();
                genes[i] = (maxValues[i] - minValues[i]) * u + minValues[i];
            }
        }
    });
}

std::vector<Chromosome*> Chromosome::CrossOver(Chromosome* partner, double crossoverProb) {
    std::vector<Chromosome*> result(2);
    crossOverInto(partner, crossoverProb, result[0], result[1]);
    return result;
}

void Chromosome::crossOverInto(Chromosome* partner, double crossoverProb, Chromosome*& first,
                               Chromosome*& second) {
    first = clone();
    second = partner->clone();
    // Per gene: the test draw, then, only for a blended gene, its weight right
    // after it. The plain-R model and the benchmark's draw counts follow this
    // order; changing it changes every run.
    RandomStream::drawing([&](auto draw) {
        for (int i = 0; i < length; ++i) {
            double test = draw();
            if (crossoverProb > test) {
                double weight = draw();
                double a = genes[i];
                double b = partner->genes[i];
                double shift = (a - b) * weight;
                first->genes[i] = a - shift;
                second->genes[i] = shift + b;
            }
        }
    });
    first->father = this;
    second->father = this;
    first->mother = partner;
    second->mother = partner;
}

void Chromosome::getLine(ParentLink link, std::vector<Chromosome*>& line) {
    for (Chromosome* c = this; c != nullptr; c = c->*link) {
        line.push_back(c);
    }
    std::reverse(line.begin(), line.end());
}

void Chromosome::getFatherList(std::vector<Chromosome*>& line) {
    getLine(&Chromosome::father, line);
}

void Chromosome::getMotherList(std::vector<Chromosome*>& line) {
    getLine(&Chromosome::mother, line);
}

SEXP Chromosome::newLineMatrix(ParentLink link) {
    // Two walks down the line, the first to count it, the second to fill
    // the rows from the last (this chromosome) up to the first (the oldest):
    // no list of the line is built, and the second walk finds the first
    // one's chromosomes in the cache.
    int rows = 0;
    for (const Chromosome* c = this; c != nullptr; c = c->*link) ++rows;
    const int columns = length;
    // Every cell is written below, so the matrix is not zeroed first.
    SEXP matrix = RSafe::call([&] { return Rf_allocMatrix(REALSXP, rows, columns); });
    double* cells = REAL(matrix);
    // Column-major storage: row r, column c lives at r + c * rows.
    int r = rows - 1;
    for (const Chromosome* ancestor = this; ancestor != nullptr; ancestor = ancestor->*link, --r) {
        const double* ancestorGenes = ancestor->genes;
        for (int c = 0; c < columns; ++c) {
            cells[r + static_cast<R_xlen_t>(c) * rows] = ancestorGenes[c];
        }
    }
    return matrix;
}

SEXP Chromosome::newFatherMatrix() {
    return newLineMatrix(&Chromosome::father);
}

SEXP Chromosome::newGenesVector() const {
    SEXP vector = RSafe::call([&] { return Rf_allocVector(REALSXP, length); });
    if (length > 0) std::memcpy(REAL(vector), genes, length * sizeof(double));
    return vector;
}

Rcpp::NumericMatrix Chromosome::getFatherMatrix() {
    return Rcpp::NumericMatrix(newLineMatrix(&Chromosome::father));
}

Rcpp::NumericMatrix Chromosome::getMotherMatrix() {
    return Rcpp::NumericMatrix(newLineMatrix(&Chromosome::mother));
}

Rcpp::NumericVector Chromosome::getGenesAsDoubleRcppVector() const {
    return Rcpp::NumericVector(newGenesVector());
}
