#ifndef TAVELO_CHROMOSOME_H
#define TAVELO_CHROMOSOME_H

#include <Rcpp.h>
#include <vector>

// One candidate solution: real genes with per-gene bounds, a fitness value and
// links to the two chromosomes it was bred from.
//
// Ownership: every chromosome appends itself to the process-wide registry
// `chromosomesEverCreated`, which owns it. Nothing deletes a single
// chromosome during a run, so every father and mother link stays valid for the
// ancestry matrices; all of them are deleted together by `deleteRegistered()`
// (called by the Population destructor). The objects and their gene arrays
// live in ChromosomeArena, which is emptied at that moment. The bound arrays
// are shared and never freed by a chromosome.
class Chromosome {
public:
    explicit Chromosome(int length);
    ~Chromosome();

    Chromosome(const Chromosome&) = delete;
    Chromosome& operator=(const Chromosome&) = delete;

    static void* operator new(std::size_t bytes);
    // The storage goes back to the arena with all the others.
    static void operator delete(void*) noexcept {}

    static std::vector<Chromosome*> chromosomesEverCreated;
    static void deleteRegistered();

    int getLength() const { return length; }
    void setFitness(double value) { fitness = value; }
    double getFitness() const { return fitness; }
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

private:
    double* genes;
    int length;
    Chromosome* father;
    Chromosome* mother;
    double* minValues;
    double* maxValues;
    double fitness;

    typedef Chromosome* Chromosome::*ParentLink;
    void getLine(ParentLink link, std::vector<Chromosome*>& line);
    Rcpp::NumericMatrix getLineMatrix(ParentLink link);
};

// Allocates `count` doubles with malloc, throwing std::bad_alloc instead of
// handing out a null pointer.
double* allocateDoubles(int count);

#endif
