/*
 * Turns a run's population, ancestry and record into a plain R list and back, so that a run can be
 * stopped and continued. capture() flattens the chromosomes, linked by father pointers, into
 * numbered nodes, and toR() writes those out as a named list. On the way back, fromR() checks each
 * field before it is used and refuses a list that does not fit together, and rebuild() makes
 * linked chromosomes from the nodes again. Both directions rest on one rule: a father's number is
 * lower than its child's.
 */
#include "no_fused_multiply_add.h"

#include "RunState.h"

#include "Chromosome.h"
#include "RSafeApi.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// Indexed 0 for Phase::Scored and 1 for Phase::Unscored, by asList() when writing and by fromR()
// when reading. The strings are part of the saved format: with other words here, lists saved
// before would be refused.
const char* const phaseNames[] = {"scored", "unscored"};

// Never returns, so the readers below can use a value straight after its check. The `false` leaves
// the call out of the R condition.
[[noreturn]] void refuseState(const std::string& what) {
    throw Rcpp::exception(("the saved run is damaged: " + what).c_str(), false);
}

// Runs under R's unwind protection only.
SEXP doubles(const std::vector<double>& values) {
    // The result is unprotected: the caller must store it in a protected list before anything else
    // allocates. An empty input gives a zero-length numeric vector rather than NULL, which
    // doublesField() accepts when the list is read back.
    SEXP vector = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(values.size()));
    if (!values.empty()) std::copy(values.begin(), values.end(), REAL(vector));
    return vector;
}

// Runs under R's unwind protection only.
SEXP integers(const std::vector<int>& values) {
    SEXP vector = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(values.size()));
    if (!values.empty()) std::copy(values.begin(), values.end(), INTEGER(vector));
    return vector;
}

// A named list of `count` fields, which `fill` sets with SET_VECTOR_ELT;
// runs under R's unwind protection only.
template <typename Fill>
SEXP namedList(const char* const* names, int count, Fill fill) {
    // `out` stays protected while `fill` runs, so whatever is stored in it is safe from the
    // garbage collector during the next allocation. The finished list is returned unprotected.
    SEXP out = PROTECT(Rf_allocVector(VECSXP, count));
    SEXP outNames = PROTECT(Rf_allocVector(STRSXP, count));
    for (int i = 0; i < count; ++i) SET_STRING_ELT(outNames, i, Rf_mkChar(names[i]));
    Rf_setAttrib(out, R_NamesSymbol, outNames);
    fill(out);
    UNPROTECT(2);
    return out;
}

// The element `name` of a named list, or R_NilValue.
SEXP field(SEXP list, const char* name) {
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP) return R_NilValue;
    // Bounded by both lengths, and the first match wins when a name occurs twice.
    for (R_xlen_t i = 0; i < XLENGTH(names) && i < XLENGTH(list); ++i) {
        if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
    }
    return R_NilValue;
}

// Takes doubles only, without coercion: an integer vector is refused, and so is a missing field,
// since field() then gives R_NilValue. The values are copied, so they do not depend on the R list
// afterwards.
std::vector<double> doublesField(SEXP list, const char* name) {
    SEXP value = field(list, name);
    if (TYPEOF(value) != REALSXP) refuseState(std::string("`") + name + "` is not numeric");
    return std::vector<double>(REAL(value), REAL(value) + XLENGTH(value));
}

std::vector<int> integersField(SEXP list, const char* name) {
    SEXP value = field(list, name);
    if (TYPEOF(value) != INTSXP) refuseState(std::string("`") + name + "` is not integer");
    return std::vector<int>(INTEGER(value), INTEGER(value) + XLENGTH(value));
}

// Exactly one value is required, but NA passes: `best_fitness` is NA as long as no pass has had a
// number among its fitness values.
double doubleField(SEXP list, const char* name) {
    const std::vector<double> values = doublesField(list, name);
    if (values.size() != 1) refuseState(std::string("`") + name + "` is not one number");
    return values[0];
}

// Zero is a valid count: a run saved at its initial population has generation 0.
int countField(SEXP list, const char* name) {
    const std::vector<int> values = integersField(list, name);
    if (values.size() != 1 || values[0] == NA_INTEGER || values[0] < 0) {
        refuseState(std::string("`") + name + "` is not a count");
    }
    return values[0];
}

// Runs under R's unwind protection only.
SEXP recordToR(const RunRecorder::State& record) {
    // The order must match the slot numbers below, while recordFromR() looks the fields up by
    // name. A new field needs its name, its slot and the count of 10 changed together.
    const char* names[] = {"best",          "mean",           "median",     "fitness_calls",
                           "reused_values", "call_passes",    "call_positions",
                           "best_genes",    "best_fitness",   "best_pass"};
    return namedList(names, 10, [&](SEXP out) {
        SET_VECTOR_ELT(out, 0, doubles(record.best));
        SET_VECTOR_ELT(out, 1, doubles(record.mean));
        SET_VECTOR_ELT(out, 2, doubles(record.median));
        SET_VECTOR_ELT(out, 3, Rf_ScalarReal(record.fitnessCalls));
        SET_VECTOR_ELT(out, 4, Rf_ScalarReal(record.reusedValues));
        SET_VECTOR_ELT(out, 5, integers(record.callPasses));
        SET_VECTOR_ELT(out, 6, integers(record.callPositions));
        SET_VECTOR_ELT(out, 7, doubles(record.bestGenes));
        SET_VECTOR_ELT(out, 8, Rf_ScalarReal(record.bestFitness));
        SET_VECTOR_ELT(out, 9, Rf_ScalarInteger(record.bestPass));
    });
}

// `passToScoreAgain`: the record belongs to a run stopped during a pass, whose
// statistics were taken off the record. When the part of that pass that was
// scored held a new best, the best keeps that pass's number: scoring the pass
// again gives it the same value at the same place, so the number is right
// again once the pass is recorded.
RunRecorder::State recordFromR(SEXP list, int genes, bool passToScoreAgain) {
    if (TYPEOF(list) != VECSXP) refuseState("`record` is not a list");
    RunRecorder::State record;
    record.best = doublesField(list, "best");
    record.mean = doublesField(list, "mean");
    record.median = doublesField(list, "median");
    if (record.mean.size() != record.best.size() || record.median.size() != record.best.size()) {
        refuseState("the record's statistics differ in length");
    }
    record.fitnessCalls = doubleField(list, "fitness_calls");
    record.reusedValues = doubleField(list, "reused_values");
    record.callPasses = integersField(list, "call_passes");
    record.callPositions = integersField(list, "call_positions");
    if (record.callPasses.size() != record.callPositions.size()) {
        refuseState("the record's call log differs in length");
    }
    record.bestGenes = doublesField(list, "best_genes");
    record.bestFitness = doubleField(list, "best_fitness");
    // Read as a plain integer vector, not through countField(), because -1 is a valid value here:
    // no best chromosome yet.
    const std::vector<int> bestPass = integersField(list, "best_pass");
    // With five recorded passes, numbered 0 to 4, `best_pass` may be at most 4; when a pass is to
    // be scored again, 5 is accepted as well.
    const int passes = static_cast<int>(record.best.size()) + (passToScoreAgain ? 1 : 0);
    if (bestPass.size() != 1 || bestPass[0] < -1 || bestPass[0] >= passes) {
        refuseState("`best_pass` is not a pass of the record");
    }
    record.bestPass = bestPass[0];
    // Genes are kept exactly when there is a best pass, so with `best_pass` -1 the vector must be
    // empty.
    const size_t expected = record.bestPass >= 0 ? static_cast<size_t>(genes) : 0;
    if (record.bestGenes.size() != expected) refuseState("`best_genes` has another length");
    return record;
}

}  // namespace

// Reads the population and the recorder without changing them. The first member's length is used
// for every chromosome, ancestors included, so all must have the same number of genes.
RunState RunState::capture(const std::vector<Chromosome*>& population,
                           const RunRecorder& recorder, int generation, Phase phase) {
    RunState state;
    const size_t size = population.size();
    state.genes = size > 0 ? population[0]->getLength() : 0;
    state.generation = generation;
    state.phase = phase;
    state.record = recorder.state();
    // An unscored generation g keeps the statistics of passes 0 to g - 1 only. Stopped in pass 5
    // with six entries recorded, the vectors are cut to five, and pass 5 adds its entry when it is
    // scored again. The call counts, the call log and the best chromosome are left as the recorder
    // had them.
    if (phase == Phase::Unscored) {
        const size_t passes = static_cast<size_t>(generation);
        if (state.record.best.size() > passes) {
            state.record.best.resize(passes);
            state.record.mean.resize(passes);
            state.record.median.resize(passes);
        }
    }
    // Every father line is walked from the member up to the first
    // chromosome already numbered; the walk is then numbered from its
    // oldest end, so that a father always comes before its children.
    std::unordered_map<const Chromosome*, int> index;
    std::vector<const Chromosome*> walk;
    // For members C and B, where C's father is B and B's father is A, the first walk collects C,
    // B, A and numbers A 0, B 1 and C 2. The walk for B is then empty, as B has its number
    // already, and `members` becomes 2, 1. A shared ancestor is thus stored once, and a chromosome
    // that fills two places in the population gets the same number in both.
    for (size_t i = 0; i < size; ++i) {
        const Chromosome* member = population[i];
        walk.clear();
        for (const Chromosome* c = member; c != nullptr && index.count(c) == 0;
             c = c->getFather()) {
            walk.push_back(c);
        }
        for (size_t k = walk.size(); k-- > 0;) {
            const Chromosome* c = walk[k];
            // The number is the node's position in the parallel node vectors, so it must be taken
            // before this node's fitness is appended.
            const int number = static_cast<int>(state.nodeFitness.size());
            index.emplace(c, number);
            state.nodeGenes.insert(state.nodeGenes.end(), c->getGenes(),
                                   c->getGenes() + state.genes);
            state.nodeFitness.push_back(c->getFitness());
            state.nodeViolation.push_back(c->getViolation());
            // at() finds the father in every case: it was numbered either one step ago in this
            // walk or in the earlier walk that ended this one.
            state.nodeFather.push_back(c->getFather() ? index.at(c->getFather()) : -1);
        }
        state.members.push_back(index.at(member));
    }
    return state;
}

Rcpp::RObject RunState::toR() const {
    return RSafe::build([&] { return asList(); });
}

// Runs under R's unwind protection only.
SEXP RunState::asList() const {
    // Slot numbers and names must agree, as in recordToR(). Each vector goes into the protected
    // list as soon as it is made, before the next allocation, and is filled afterwards.
    const int nodes = static_cast<int>(nodeFitness.size());
    const char* names[] = {"genes",  "fitness",   "father",    "population", "generation",
                           "phase",  "record",    "violation", "counted_already"};
    return namedList(names, 9, [&](SEXP out) {
        SEXP matrix = Rf_allocMatrix(REALSXP, nodes, genes);
        SET_VECTOR_ELT(out, 0, matrix);
        double* cells = REAL(matrix);
        for (int i = 0; i < nodes; ++i) {
            for (int j = 0; j < genes; ++j) {
                // R stores a matrix by column, nodeGenes holds one chromosome after the other.
                // With 3 nodes and 2 genes, gene 1 of node 1 moves from nodeGenes[3] to cells[4].
                // The casts keep the products from overflowing int in a large matrix.
                cells[i + static_cast<R_xlen_t>(nodes) * j] =
                    nodeGenes[static_cast<size_t>(i) * genes + j];
            }
        }
        SET_VECTOR_ELT(out, 1, doubles(nodeFitness));
        // R counts from 1; 0 marks a founder.
        SEXP father = Rf_allocVector(INTSXP, nodes);
        SET_VECTOR_ELT(out, 2, father);
        for (int i = 0; i < nodes; ++i) INTEGER(father)[i] = nodeFather[i] + 1;
        SEXP population = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(members.size()));
        SET_VECTOR_ELT(out, 3, population);
        for (size_t i = 0; i < members.size(); ++i) INTEGER(population)[i] = members[i] + 1;
        SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(generation));
        SET_VECTOR_ELT(out, 5, Rf_mkString(phaseNames[phase == Phase::Scored ? 0 : 1]));
        SET_VECTOR_ELT(out, 6, recordToR(record));
        SET_VECTOR_ELT(out, 7, doubles(nodeViolation));
        SET_VECTOR_ELT(out, 8, Rf_ScalarReal(countedAlready));
    });
}

// Nothing in the list is taken on trust, since R code may have altered it: every index is checked
// here, because rebuild() uses them without a check. `genes` comes from the caller and the matrix
// must match it.
RunState RunState::fromR(SEXP list, int genes) {
    if (TYPEOF(list) != VECSXP) refuseState("it is not a list");
    RunState state;
    state.genes = genes;
    SEXP matrix = field(list, "genes");
    if (TYPEOF(matrix) != REALSXP || !Rf_isMatrix(matrix) || Rf_ncols(matrix) != genes) {
        refuseState("`genes` is not a matrix with one column per gene");
    }
    const int nodes = Rf_nrows(matrix);
    state.nodeGenes.resize(static_cast<size_t>(nodes) * genes);
    for (int i = 0; i < nodes; ++i) {
        for (int j = 0; j < genes; ++j) {
            state.nodeGenes[static_cast<size_t>(i) * genes + j] =
                REAL(matrix)[i + static_cast<R_xlen_t>(nodes) * j];
        }
    }
    state.nodeFitness = doublesField(list, "fitness");
    state.nodeViolation = doublesField(list, "violation");
    const std::vector<int> father = integersField(list, "father");
    if (state.nodeFitness.size() != static_cast<size_t>(nodes) ||
        state.nodeViolation.size() != static_cast<size_t>(nodes) ||
        father.size() != static_cast<size_t>(nodes)) {
        refuseState("`fitness`, `violation` or `father` does not have one value per chromosome");
    }
    // A father comes before its child, so the lines end and hold no loop.
    for (int i = 0; i < nodes; ++i) {
        // `father` counts from 1 and i from 0, so the limit i means an earlier row. Row i = 2 may
        // hold 0, 1 or 2, stored as -1, 0 or 1; the first row can only be a founder.
        if (father[i] == NA_INTEGER || father[i] < 0 || father[i] > i) {
            refuseState("`father` does not point at an earlier chromosome");
        }
        state.nodeFather.push_back(father[i] - 1);
    }
    for (int member : integersField(list, "population")) {
        if (member == NA_INTEGER || member < 1 || member > nodes) {
            refuseState("`population` does not point at its chromosomes");
        }
        state.members.push_back(member - 1);
    }
    if (state.members.empty()) refuseState("`population` is empty");
    state.generation = countField(list, "generation");
    SEXP phase = field(list, "phase");
    if (TYPEOF(phase) != STRSXP || XLENGTH(phase) != 1) refuseState("`phase` is not a phase");
    const std::string phaseName = CHAR(STRING_ELT(phase, 0));
    if (phaseName == phaseNames[0]) {
        state.phase = Phase::Scored;
    } else if (phaseName == phaseNames[1]) {
        state.phase = Phase::Unscored;
    } else {
        refuseState("`phase` is not a phase");
    }
    // Needs the phase read before it. Only a pass to be scored again can have values counted
    // already, so a scored state must hold 0. The negated comparison refuses NaN and NA too.
    state.countedAlready = doubleField(list, "counted_already");
    if (!(state.countedAlready >= 0) ||
        (state.phase == Phase::Scored && state.countedAlready != 0)) {
        refuseState("`counted_already` is not a count of the pass to be scored again");
    }
    state.record = recordFromR(field(list, "record"), genes, state.phase == Phase::Unscored);
    const size_t passes = state.record.best.size();
    // Pass 0 scores the initial population, so generation 5 has six passes on record once scored
    // and five before that.
    const size_t expected = static_cast<size_t>(state.generation) +
                            (state.phase == Phase::Scored ? 1 : 0);
    if (passes != expected) refuseState("the record does not end at the saved generation");
    return state;
}

// The bounds are not part of the saved state: the caller supplies them, and every chromosome is
// given the same two pointers.
std::vector<Chromosome*> RunState::rebuild(double* maxValues, double* minValues) const {
    std::vector<Chromosome*> made;
    made.reserve(nodeFitness.size());
    for (size_t i = 0; i < nodeFitness.size(); ++i) {
        Chromosome* c = new (genes) Chromosome(genes);
        c->setMaxValues(maxValues);
        c->setMinValues(minValues);
        c->setGenes(nodeGenes.data() + i * genes);
        c->setFitness(nodeFitness[i]);
        c->setViolation(nodeViolation[i]);
        // made[] already holds the father, because its number is lower than i.
        c->setFather(nodeFather[i] >= 0 ? made[nodeFather[i]] : nullptr);
        // Only father lines are saved, so a rebuilt chromosome has no mother.
        c->setMother(nullptr);
        made.push_back(c);
    }
    std::vector<Chromosome*> population;
    population.reserve(members.size());
    // Only the members are returned; the other ancestors are reached through their descendants'
    // father pointers. A number that occurs twice in `members` gives the same pointer twice, as in
    // the captured population.
    for (int member : members) population.push_back(made[member]);
    return population;
}
