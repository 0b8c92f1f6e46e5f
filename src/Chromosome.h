#ifndef TAVELO_CHROMOSOME_H
#define TAVELO_CHROMOSOME_H

#include <Rcpp.h>
#include <vector>

#include "ChromosomeArena.h"

// One candidate solution: real genes with per-gene bounds, a fitness value and
// links to the two chromosomes it was bred from.
//
// Ownership: every chromosome appends itself to the process-wide registry
// `chromosomesEverCreated`, which owns it. All of them are deleted together
// by `deleteRegistered()` (called by the Population destructor). Each object
// and its genes live in one piece of ChromosomeArena, which is emptied at
// that moment. The bound arrays are shared and never freed by a chromosome.
//
// A run through the documented entry point deletes no single chromosome, so
// every father and mother link stays valid. A run of the R interface calls
// `deleteUnreachable()` between generations: it deletes every chromosome
// that is neither in the population nor on the father line of one that is
// (nothing can read those again: only father lines are walked during a run),
// and clears the mother links that pointed at them, so that no link is left
// pointing at freed memory.
class Chromosome {
public:
    // Made with `new (length) Chromosome(length)`: the object and its genes
    // are one piece of the arena, the genes right after the object, so that
    // a child costs one allocation and a freed chromosome one release.
    // Inline, like the arena's allocation: a generation makes a chromosome
    // per child.
    explicit Chromosome(int length)
        : genes(reinterpret_cast<double*>(this + 1)), length(length), reachedBy(0),
          father(nullptr), mother(nullptr), minValues(nullptr), maxValues(nullptr), fitness(0.0),
          violation(0.0) {
        chromosomesEverCreated.push_back(this);
    }
    // The piece lives in the arena and is released with it (at the end of a
    // run, or by release() when a run frees what it cannot reach).
    ~Chromosome() {}

    Chromosome(const Chromosome&) = delete;
    Chromosome& operator=(const Chromosome&) = delete;

    static void* operator new(std::size_t bytes, int length) {
        return ChromosomeArena::allocate(bytes + geneBytes(length));
    }
    // A chromosome without room for its genes cannot be made.
    static void* operator new(std::size_t bytes) = delete;
    // The storage goes back to the arena with all the others; the second
    // form runs only when the constructor fails.
    static void operator delete(void*) noexcept {}
    static void operator delete(void*, int) noexcept {}

    static std::vector<Chromosome*> chromosomesEverCreated;
    static void deleteRegistered();
    // Keeps `population` and the father lines of its chromosomes, deletes
    // every other registered chromosome. Allocates nothing.
    static void deleteUnreachable(const std::vector<Chromosome*>& population) noexcept;

    int getLength() const { return length; }
    void setFitness(double value) { fitness = value; }
    double getFitness() const { return fitness; }
    // How far the chromosome is from satisfying the constraints of a run
    // that has some (0 when it satisfies them, and always 0 in a run
    // without).
    void setViolation(double value) { violation = value; }
    double getViolation() const { return violation; }
    void setFather(Chromosome* chromosome) { father = chromosome; }
    Chromosome* getFather() const { return father; }
    void setMother(Chromosome* chromosome) { mother = chromosome; }
    Chromosome* getMother() const { return mother; }
    void setMaxValues(double* values) { maxValues = values; }
    void setMinValues(double* values) { minValues = values; }
    double* getMaxValues() const { return maxValues; }
    double* getMinValues() const { return minValues; }
    double* getGenes() const { return genes; }
    void setGene(int i, double value) { genes[i] = value; }
    double getGene(int i) const { return genes[i]; }
    void dump() {}

    void setMaxValues(double value);
    void setMinValues(double value);
    void setGenes(const double* source);

    void randomize();
    Chromosome* clone();
    void Mutate(double mutationProb);
    std::vector<Chromosome*> CrossOver(Chromosome* partner, double crossoverProb);
    // CrossOver with the two children written to `first` and `second`: the
    // generation step breeds this way, without a vector per pair.
    void crossOverInto(Chromosome* partner, double crossoverProb, Chromosome*& first,
                       Chromosome*& second);

    void getFatherList(std::vector<Chromosome*>& line);
    void getMotherList(std::vector<Chromosome*>& line);
    Rcpp::NumericMatrix getFatherMatrix();
    Rcpp::NumericMatrix getMotherMatrix();

    Rcpp::NumericVector getGenesAsDoubleRcppVector() const;
    // The father matrix and the genes as fresh R objects, unprotected: each
    // must go into a protected place (a call's argument) before anything
    // else allocates. The forecast call takes them this way every
    // generation, without the protection a wrapper object costs.
    SEXP newFatherMatrix();
    SEXP newGenesVector() const;

private:
    double* genes;
    int length;
    // The last collection that found this chromosome reachable (it fills
    // the padding after `length`, so the object does not grow).
    unsigned reachedBy;
    Chromosome* father;
    Chromosome* mother;
    double* minValues;
    double* maxValues;
    double fitness;
    double violation;

    static unsigned collections;
    static std::size_t geneBytes(int length) {
        return static_cast<std::size_t>(length > 0 ? length : 0) * sizeof(double);
    }
    static void release(Chromosome* chromosome) noexcept;

    typedef Chromosome* Chromosome::*ParentLink;
    void getLine(ParentLink link, std::vector<Chromosome*>& line);
    SEXP newLineMatrix(ParentLink link);
};

// Allocates `count` doubles with malloc, throwing std::bad_alloc instead of
// handing out a null pointer.
double* allocateDoubles(int count);

#endif
