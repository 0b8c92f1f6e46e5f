// Class-level checks of the native core that R cannot observe: the registry,
// bound sharing, the number of draws each operation consumes, lineage and the
// shape of a generation step. Embeds R, loads Rcpp's namespace (its services
// are looked up by name) and links the package's own sources.
#include <Rcpp.h>
#include <Rembedded.h>
#include <R_ext/Random.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../../src/Chromosome.h"
#include "../../src/KnownValues.h"
#include "../../src/Population.h"
#include "../../src/RSafeApi.h"
#include "../../src/RValueConversion.h"
#include "../../src/RandomStream.h"
#include <R_ext/Altrep.h>

namespace {

int passed = 0;
int failed = 0;

void check(bool condition, const std::string& what, int line) {
    if (condition) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED (line %d): %s\n", line, what.c_str());
    }
}
#define CHECK(condition) check((condition), #condition, __LINE__)

SEXP evalString(const std::string& code) {
    ParseStatus status;
    SEXP parsed = PROTECT(R_ParseVector(Rf_mkString(code.c_str()), -1, &status, R_NilValue));
    SEXP value = R_NilValue;
    for (R_xlen_t i = 0; i < XLENGTH(parsed); ++i) value = Rf_eval(VECTOR_ELT(parsed, i), R_GlobalEnv);
    UNPROTECT(1);
    return value;
}

const int seed = 17;

// Seeds R's generator and starts the package's stream from it, as a run
// starts from the state its random-number scope loaded.
void seedGenerator() {
    evalString("set.seed(" + std::to_string(seed) + ")");
    GetRNGstate();
    RandomStream::startRun();
}

std::vector<double> referenceDraws(int count) {
    seedGenerator();
    std::vector<double> draws;
    for (int i = 0; i < count; ++i) draws.push_back(unif_rand());
    return draws;
}

// How many uniform numbers `operation` drew, read off the stream position
// that follows it.
int drawsConsumedBy(const std::function<void()>& operation) {
    std::vector<double> reference = referenceDraws(200);
    seedGenerator();
    operation();
    // The package's own generator may have made the draws: R's library
    // catches up with them, as at the end of a run.
    RandomStream::finishRun();
    double next = unif_rand();
    for (size_t i = 0; i < reference.size(); ++i) {
        if (reference[i] == next) return static_cast<int>(i);
    }
    return -1;
}

struct Bounds {
    std::vector<double> maxValues;
    std::vector<double> minValues;
};

Chromosome* founder(Bounds& bounds) {
    const int length = static_cast<int>(bounds.maxValues.size());
    Chromosome* c = new (length) Chromosome(length);
    c->setMaxValues(bounds.maxValues.data());
    c->setMinValues(bounds.minValues.data());
    c->randomize();
    return c;
}

void registryAndClone() {
    Bounds bounds = {{1, 2, 3}, {0, 0, 0}};
    size_t before = Chromosome::chromosomesEverCreated.size();
    Chromosome* source = founder(bounds);
    CHECK(Chromosome::chromosomesEverCreated.size() == before + 1);
    CHECK(Chromosome::chromosomesEverCreated.back() == source);

    source->setFitness(3.5);
    Chromosome* copy = source->clone();
    CHECK(Chromosome::chromosomesEverCreated.size() == before + 2);
    CHECK(Chromosome::chromosomesEverCreated.back() == copy);
    CHECK(copy->getFitness() == 3.5);
    CHECK(copy->getFather() == nullptr && copy->getMother() == nullptr);
    CHECK(copy->getGenes() != source->getGenes());
    CHECK(copy->getMaxValues() == source->getMaxValues());
    CHECK(copy->getMinValues() == source->getMinValues());
    for (int i = 0; i < 3; ++i) CHECK(copy->getGene(i) == source->getGene(i));
    double original = source->getGene(1);
    copy->setGene(1, 99);
    CHECK(source->getGene(1) == original);

    Chromosome::deleteRegistered();
    CHECK(Chromosome::chromosomesEverCreated.empty());
}

void fillSettersAndSetGenes() {
    std::vector<double> shared = {1, 2, 3};
    Chromosome* a = new (3) Chromosome(3);
    Chromosome* b = new (3) Chromosome(3);
    a->setMinValues(shared.data());
    b->setMinValues(shared.data());
    a->setMinValues(-7.0);
    CHECK(b->getMinValues()[0] == -7.0 && b->getMinValues()[2] == -7.0);

    // Without an array the fill form makes one of its own.
    Chromosome* c = new (2) Chromosome(2);
    c->setMaxValues(4.0);
    CHECK(c->getMaxValues() != nullptr && c->getMaxValues()[1] == 4.0);
    std::free(c->getMaxValues());

    const double source[] = {1.5, -2, 0};
    a->setGenes(source);
    Rcpp::NumericVector vector = a->getGenesAsDoubleRcppVector();
    CHECK(vector.size() == 3 && vector[0] == 1.5 && vector[1] == -2 && vector[2] == 0);
    CHECK(Rf_isNull(ATTRIB(vector)));
    Chromosome::deleteRegistered();
}

void randomizeDraws() {
    Bounds equal = {{2.5, 2.5}, {2.5, 2.5}};
    Chromosome* c = nullptr;
    CHECK(drawsConsumedBy([&] { c = founder(equal); }) == 2);
    CHECK(c->getGene(0) == 2.5 && c->getGene(1) == 2.5);

    Bounds swapped = {{-1}, {4}};
    std::vector<double> draws = referenceDraws(1);
    seedGenerator();
    Chromosome* s = founder(swapped);
    CHECK(s->getGene(0) == (-1.0 - 4.0) * draws[0] + 4.0);
    CHECK(s->getGene(0) > -1 && s->getGene(0) < 4);

    Bounds none = {{}, {}};
    Chromosome* empty = nullptr;
    CHECK(drawsConsumedBy([&] { empty = founder(none); }) == 0);
    CHECK(empty->getGenesAsDoubleRcppVector().size() == 0);
    Chromosome::deleteRegistered();
}

void mutationDraws() {
    Bounds bounds = {{1, 1, 1, 1}, {0, 0, 0, 0}};
    Chromosome* c = founder(bounds);
    std::vector<double> before(c->getGenes(), c->getGenes() + 4);
    CHECK(drawsConsumedBy([&] { c->Mutate(0); }) == 4);
    CHECK(std::vector<double>(c->getGenes(), c->getGenes() + 4) == before);
    CHECK(drawsConsumedBy([&] { c->Mutate(NAN); }) == 4);
    CHECK(drawsConsumedBy([&] { c->Mutate(1); }) == 8);
    std::vector<double> draws = referenceDraws(8);
    for (int i = 0; i < 4; ++i) CHECK(c->getGene(i) == draws[2 * i + 1]);
    Chromosome::deleteRegistered();
}

void crossoverDrawsAndBlend() {
    Bounds bounds = {{10, 10}, {0, 0}};
    Chromosome* a = founder(bounds);
    Chromosome* b = founder(bounds);
    a->setGene(0, 2);
    b->setGene(0, 6);
    std::vector<Chromosome*> children;
    CHECK(drawsConsumedBy([&] { children = a->CrossOver(b, 1); }) == 4);
    std::vector<double> draws = referenceDraws(4);
    CHECK(children.size() == 2);
    CHECK(children[0]->getGene(0) == 2 - (2.0 - 6.0) * draws[1]);
    CHECK(children[1]->getGene(0) == (2.0 - 6.0) * draws[1] + 6);
    CHECK(children[0]->getGene(0) > 2 && children[0]->getGene(0) < 6);
    CHECK(children[0]->getFather() == a && children[1]->getFather() == a);
    CHECK(children[0]->getMother() == b && children[1]->getMother() == b);

    CHECK(drawsConsumedBy([&] { children = a->CrossOver(b, 0); }) == 2);
    for (int i = 0; i < 2; ++i) {
        CHECK(children[0]->getGene(i) == a->getGene(i));
        CHECK(children[1]->getGene(i) == b->getGene(i));
    }
    CHECK(children[0]->getMother() == b);

    children = a->CrossOver(a, 1);
    CHECK(children[0]->getFather() == a && children[0]->getMother() == a);
    CHECK(children[1]->getGene(0) == a->getGene(0) && children[0]->getGene(1) == a->getGene(1));
    Chromosome::deleteRegistered();
}

void lineage() {
    Bounds bounds = {{1, 1, 1}, {0, 0, 0}};
    Chromosome* f = founder(bounds);
    Chromosome* m = founder(bounds);
    Chromosome* child = f->CrossOver(m, 0.5)[0];
    Chromosome* grandchild = child->CrossOver(m, 0.5)[1];

    std::vector<Chromosome*> line;
    grandchild->getFatherList(line);
    CHECK(line.size() == 3 && line[0] == f && line[1] == child && line[2] == grandchild);
    line.clear();
    child->getMotherList(line);
    CHECK(line.size() == 2 && line[0] == m && line[1] == child);

    Rcpp::NumericMatrix matrix = child->getFatherMatrix();
    CHECK(matrix.nrow() == 2 && matrix.ncol() == 3);
    const double* data = matrix.begin();
    for (int gene = 0; gene < 3; ++gene) {
        CHECK(data[2 * gene] == f->getGene(gene));
        CHECK(data[2 * gene + 1] == child->getGene(gene));
    }
    Rcpp::NumericMatrix three = grandchild->getFatherMatrix();
    CHECK(three.nrow() == 3 && three(0, 1) == f->getGene(1) && three(2, 2) == grandchild->getGene(2));
    Rcpp::NumericMatrix single = f->clone()->getFatherMatrix();
    CHECK(single.nrow() == 1 && single(0, 0) == f->getGene(0));
    Rcpp::NumericMatrix mothers = grandchild->getMotherMatrix();
    CHECK(mothers.nrow() == 2 && mothers(0, 0) == m->getGene(0));
    Chromosome::deleteRegistered();
}

void tournament() {
    std::vector<double> bounds(2, 1.0), zeros(2, 0.0);
    {
        Population one(1, 2, bounds.data(), zeros.data());
        std::vector<Chromosome*> winners;
        CHECK(drawsConsumedBy([&] { winners = one.performTournament(); }) == 4);
        CHECK(winners[0] == one.getChromosome(0) && winners[1] == one.getChromosome(0));
    }
    CHECK(Chromosome::chromosomesEverCreated.empty());
    {
        Population equal(10, 2, bounds.data(), zeros.data());
        for (int i = 0; i < 10; ++i) equal.setFitness(i, 1.0);
        std::vector<double> draws = referenceDraws(4);
        seedGenerator();
        std::vector<Chromosome*> winners = equal.performTournament();
        CHECK(winners[0] == equal.getChromosome(static_cast<int>(10 * draws[1])));
        CHECK(winners[1] == equal.getChromosome(static_cast<int>(10 * draws[3])));
    }
}

void sortingWithNaN() {
    std::vector<double> bounds(1, 1.0), zeros(1, 0.0);
    Population population(6, 1, bounds.data(), zeros.data());
    const double fitness[] = {3, NAN, 1, NA_REAL, 2, NAN};
    std::vector<Chromosome*> original;
    for (int i = 0; i < 6; ++i) {
        population.setFitness(i, fitness[i]);
        original.push_back(population.getChromosome(i));
    }
    population.sortPopulation();
    CHECK(population.getChromosome(0) == original[2]);
    CHECK(population.getChromosome(1) == original[4]);
    CHECK(population.getChromosome(2) == original[0]);
    CHECK(population.getChromosome(3) == original[1]);
    CHECK(population.getChromosome(4) == original[3]);
    CHECK(population.getChromosome(5) == original[5]);

    // A replaced chromosome stays registered until the destructor frees it.
    Chromosome* replaced = population.getChromosome(0);
    population.setChromosome(0, population.getChromosome(1));
    bool stillRegistered = false;
    for (Chromosome* c : Chromosome::chromosomesEverCreated) stillRegistered |= c == replaced;
    CHECK(stillRegistered);
}

void generationStepLayout() {
    // P, E, passes: the room test follows each pass, so floor(F / 2) + 1
    // passes run, F = P - E - 1, and the last pass's extra children are
    // bred and discarded.
    const int table[][3] = {{10, 2, 4}, {10, 1, 5}, {10, 0, 5}, {3, 2, 1}, {1, 0, 1}, {10, -1, 5}};
    Rcpp::Function identity(evalString("function(genes, ...) genes"));
    std::vector<double> bounds(3, 1.0), zeros(3, 0.0);
    for (const auto& row : table) {
        const int P = row[0], E = row[1], passes = row[2];
        Population population(P, 3, bounds.data(), zeros.data());
        population.setElitism(E);
        for (int i = 0; i < P; ++i) population.setFitness(i, P - i);
        std::vector<Chromosome*> sortedOld;
        for (int i = P - 1; i >= 0; --i) sortedOld.push_back(population.getChromosome(i));
        size_t registered = Chromosome::chromosomesEverCreated.size();
        int draws = drawsConsumedBy([&] { population.TournamentSelection(identity, 0.5, 3); });
        CHECK(Chromosome::chromosomesEverCreated.size() == registered + 1 + 2 * passes);
        const int elite = E > 0 ? E : 0;
        for (int i = 0; i < elite; ++i) CHECK(population.getChromosome(i) == sortedOld[i]);
        Chromosome* injected = population.getChromosome(elite);
        CHECK(injected == Chromosome::chromosomesEverCreated[registered]);
        CHECK(injected->getFather() == nullptr && injected->getGene(2) == sortedOld[0]->getGene(2));
        for (int i = elite + 1; i < P; ++i) CHECK(population.getChromosome(i)->getFather() != nullptr);
        CHECK(population.getNextGeneration().size() == static_cast<size_t>(P));
        for (int i = 0; i < P; ++i) CHECK(population.getNextGeneration()[i] == population.getChromosome(i));
        CHECK(population.getChildren().size() == 2 && population.getParents().size() == 2);
        // Every pass draws 4 tournament numbers and at least one number per
        // gene for the crossover and for each mutation.
        CHECK(draws >= passes * (4 + 3 * 3));
    }
    CHECK(Chromosome::chromosomesEverCreated.empty());
}

// The forecast call is built once and reused: a later step with another
// parameter, probability or function must still pass what it was given.
void forecastCallArguments() {
    Rcpp::Function recording(evalString(
        "function(genes, ancestry, parameter, probability, five) {"
        "  assign('.seen', list(parameter, probability, five), envir = globalenv()); genes }"));
    Rcpp::Function other(evalString(
        "function(genes, ...) { assign('.seen', 'other', envir = globalenv()); genes }"));
    std::vector<double> bounds(2, 1.0), zeros(2, 0.0);
    Population population(6, 2, bounds.data(), zeros.data());
    population.setElitism(1);
    seedGenerator();
    const struct { int parameter; double probability; } steps[] = {{3, 0.5}, {3, 0.5}, {7, 0.5},
                                                                   {7, 0.25}};
    for (const auto& step : steps) {
        population.TournamentSelection(recording, step.probability, step.parameter);
        Rcpp::List seen(evalString(".seen"));
        CHECK(Rcpp::as<int>(seen[0]) == step.parameter);
        CHECK(Rcpp::as<double>(seen[1]) == step.probability);
        CHECK(Rcpp::as<int>(seen[2]) == 5);
    }
    population.TournamentSelection(other, 0.25, 7);
    SEXP seenByOther = evalString(".seen");
    CHECK(TYPEOF(seenByOther) == STRSXP &&
          std::string(CHAR(STRING_ELT(seenByOther, 0))) == "other");
}

// The collection between generations: what the population and its father
// lines hold stays (in creation order), everything else goes, and a mother
// link to a deleted chromosome is cleared. Under AddressSanitizer a read of
// a deleted chromosome fails the test program.
void deletingUnreachable() {
    Bounds bounds = {{1, 1}, {0, 0}};
    seedGenerator();
    Chromosome* grandfather = founder(bounds);
    Chromosome* grandmother = founder(bounds);
    Chromosome* stranger = founder(bounds);
    Chromosome* mother = founder(bounds);
    std::vector<Chromosome*> firstBrood = grandfather->CrossOver(grandmother, 0.5);
    Chromosome* father = firstBrood[0];
    std::vector<Chromosome*> secondBrood = father->CrossOver(mother, 0.5);
    Chromosome* child = secondBrood[0];
    Chromosome* lone = stranger->clone();
    Rcpp::NumericMatrix before = child->getFatherMatrix();
    // The walk goes from the newest to the oldest: the grandmother, the
    // oldest that is not kept, is deleted last.
    const std::uintptr_t lastDeleted = reinterpret_cast<std::uintptr_t>(grandmother);

    Chromosome::deleteUnreachable({child, lone, mother});
    const std::vector<Chromosome*> kept = {grandfather, mother, father, child, lone};
    CHECK(Chromosome::chromosomesEverCreated == kept);
    // The father line is whole; the mothers that are gone are forgotten,
    // the one still held stays.
    CHECK(child->getFather() == father && father->getFather() == grandfather);
    CHECK(father->getMother() == nullptr);
    CHECK(child->getMother() == mother);
    Rcpp::NumericMatrix after = child->getFatherMatrix();
    CHECK(after.nrow() == 3 && std::equal(before.begin(), before.end(), after.begin()));

    // The storage of the deleted ones is handed out again, the last deleted
    // first (under AddressSanitizer every piece is freed instead).
    Chromosome* fresh = founder(bounds);
#if !defined(__SANITIZE_ADDRESS__)
    CHECK(reinterpret_cast<std::uintptr_t>(fresh) == lastDeleted);
#else
    (void)lastDeleted;
#endif
    Chromosome::deleteUnreachable({fresh});
    CHECK(Chromosome::chromosomesEverCreated.size() == 1);
    CHECK(Chromosome::chromosomesEverCreated[0] == fresh);
    Chromosome::deleteRegistered();
    CHECK(Chromosome::chromosomesEverCreated.empty());
}

// An ALTREP double vector of length 3 whose every access raises an R error,
// as a lazy or file-backed vector whose source has gone does.
R_altrep_class_t failingClass;

R_xlen_t failingLength(SEXP) { return 3; }
double failingElement(SEXP, R_xlen_t) { Rf_error("the vector's source is gone"); }
void* failingPointer(SEXP, Rboolean) { Rf_error("the vector's source is gone"); }

SEXP failingVector() {
    static bool made = false;
    if (!made) {
        failingClass = R_make_altreal_class("failing", "tavelo_tests", nullptr);
        R_set_altrep_Length_method(failingClass, failingLength);
        R_set_altreal_Elt_method(failingClass, failingElement);
        R_set_altvec_Dataptr_method(failingClass, failingPointer);
        made = true;
    }
    return R_new_altrep(failingClass, R_NilValue, R_NilValue);
}

// Runs `read` and tells whether R's error came back as a C++ exception (its
// continuation is released, as nothing resumes it here).
bool failsAsException(const std::function<void()>& read) {
    try {
        read();
    } catch (Rcpp::LongjumpException& failure) {
        R_ReleaseObject(failure.token);
        return true;
    }
    return false;
}

// Reading a vector whose access raises an R error ends in a C++ exception,
// never in a jump over the caller's destructors; the forecast step that reads
// such an answer leaves the registry to its owner.
void failingReadsBecomeExceptions() {
    SEXP vector = PROTECT(failingVector());
    double target[3];
    CHECK(RSafe::vectorLength(vector) == 3);
    CHECK(failsAsException([&]() { copyAsDoubles(vector, target, 3); }));
    CHECK(failsAsException([&]() { doubleAt(vector, 1); }));
    CHECK(failsAsException([&]() { numericVectorFromR(vector); }));
    // An allocation R refuses (before it asks for memory, which a sanitizer
    // would stop), through the generic form; one it grants comes back as the
    // body returned it.
    CHECK(failsAsException([&]() { RSafe::call([] { return Rf_allocVector(REALSXP, -1); }); }));
    CHECK(XLENGTH(RSafe::call([] { return Rf_allocVector(REALSXP, 7); })) == 7);
    {
        Bounds bounds{{1, 1, 1}, {0, 0, 0}};
        Population population(4, 3, bounds.maxValues.data(), bounds.minValues.data());
        for (int i = 0; i < 4; ++i) population.setFitness(i, i);
        SEXP forecast = PROTECT(evalString("function(...) get('.failing', envir = globalenv())"));
        Rf_defineVar(Rf_install(".failing"), vector, R_GlobalEnv);
        CHECK(failsAsException([&]() {
            population.TournamentSelection(Rcpp::Function(forecast), 0.5, 1);
        }));
        UNPROTECT(1);
    }
    CHECK(Chromosome::chromosomesEverCreated.empty());
    UNPROTECT(1);
}

// The table of scored points: equal genes bit for bit find the entry, any
// other point does not (0 and -0 are different points), growth keeps every
// entry, and a table that would overflow its memory forgets everything.
void knownValues() {
    KnownValues known(3, 1 << 20);
    const double a[] = {1.5, -2.0, 0.0};
    const double negativeZero[] = {1.5, -2.0, -0.0};
    const double b[] = {1.5, -2.0, 1e-300};
    CHECK(known.find(a) == KnownValues::none);
    const int entry = known.add(a);
    CHECK(!known.knowsValue(entry));
    known.setValue(entry, 7.25);
    CHECK(known.find(a) == entry);
    CHECK(known.knowsValue(entry) && known.value(entry) == 7.25);
    CHECK(known.find(negativeZero) == KnownValues::none);
    CHECK(known.find(b) == KnownValues::none);

    // Thousands of points force the index to grow many times.
    std::vector<double> point(3);
    for (int i = 0; i < 5000; ++i) {
        point = {static_cast<double>(i), i * 0.5, -i * 0.25};
        known.setValue(known.add(point.data()), i);
    }
    bool allFound = true;
    for (int i = 0; i < 5000; ++i) {
        point = {static_cast<double>(i), i * 0.5, -i * 0.25};
        const int found = known.find(point.data());
        allFound = allFound && found != KnownValues::none && known.value(found) == i;
    }
    CHECK(allFound);
    CHECK(known.find(a) == entry && known.value(entry) == 7.25);

    // 64 bytes an entry here (three genes, their hash): room for 109 points, not for 200.
    KnownValues small(3, 100 * 70);
    for (int i = 0; i < 100; ++i) {
        point = {static_cast<double>(i), 0.0, 0.0};
        small.setValue(small.add(point.data()), i);
    }
    small.makeRoomFor(1);
    CHECK(small.size() == 100);
    small.makeRoomFor(100);
    CHECK(small.size() == 0);
    point = {3.0, 0.0, 0.0};
    CHECK(small.find(point.data()) == KnownValues::none);
}

// With constraints: feasible chromosomes by fitness (NaN last among them),
// then the infeasible ones by violation, whatever their fitness; the
// tournament's first candidate wins only when it ranks strictly before.
void feasibilityRanking() {
    std::vector<double> bounds(1, 1.0), zeros(1, 0.0);
    Population population(6, 1, bounds.data(), zeros.data());
    population.setFeasibilityRanking(true);
    const double fitness[] = {-50, 3, NAN, 1, -90, 2};
    const double violation[] = {0.5, 0, 0, 0, 2.0, 0};
    std::vector<Chromosome*> original;
    for (int i = 0; i < 6; ++i) {
        population.setFitness(i, fitness[i]);
        population.getChromosome(i)->setViolation(violation[i]);
        original.push_back(population.getChromosome(i));
    }
    population.sortPopulation();
    const int expected[] = {3, 5, 1, 2, 0, 4};
    for (int i = 0; i < 6; ++i) CHECK(population.getChromosome(i) == original[expected[i]]);

    CHECK(ranksBeforeByFeasibility(original[1], original[0]));
    CHECK(!ranksBeforeByFeasibility(original[0], original[1]));
    CHECK(ranksBeforeByFeasibility(original[0], original[4]));
    CHECK(!ranksBeforeByFeasibility(original[3], original[3]));

    // Every candidate pair drawn: the winner is the one that ranks first.
    std::vector<double> draws = referenceDraws(4);
    seedGenerator();
    std::vector<Chromosome*> winners = population.performTournament();
    Chromosome* a = population.getChromosome(static_cast<int>(6 * draws[0]));
    Chromosome* b = population.getChromosome(static_cast<int>(6 * draws[1]));
    CHECK(winners[0] == (ranksBeforeByFeasibility(a, b) ? a : b));
}

}  // namespace

int main() {
    char* argv[] = {const_cast<char*>("R"), const_cast<char*>("--vanilla"),
                    const_cast<char*>("--silent"), const_cast<char*>("--no-echo")};
    Rf_initEmbeddedR(4, argv);
    evalString("invisible(loadNamespace('Rcpp'))");

    registryAndClone();
    fillSettersAndSetGenes();
    randomizeDraws();
    mutationDraws();
    crossoverDrawsAndBlend();
    lineage();
    tournament();
    sortingWithNaN();
    feasibilityRanking();
    CHECK(Chromosome::chromosomesEverCreated.empty());
    generationStepLayout();
    deletingUnreachable();
    forecastCallArguments();
    CHECK(Chromosome::chromosomesEverCreated.empty());
    failingReadsBecomeExceptions();
    knownValues();

    std::printf("core: %d passed, %d failed\n", passed, failed);
    Rf_endEmbeddedR(0);
    return failed == 0 ? 0 : 1;
}
