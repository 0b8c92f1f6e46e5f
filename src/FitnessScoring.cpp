#include "no_fused_multiply_add.h"

#include "FitnessScoring.h"
#include "CallbackFailure.h"
#include "Chromosome.h"
#include "KnownValues.h"
#include "Population.h"
#include "RFunctionCall.h"
#include "RSafeApi.h"
#include "RValueConversion.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

// The chromosomes a pass calls the fitness for, in call order, with the
// entries of `known` that take their values; empty `indices` means the first
// `count` chromosomes and no entries (the documented entry point's pass).
struct CallPlan {
    std::vector<int> indices;
    std::vector<int> entries;
    int count = 0;

    int chromosome(int call) const { return indices.empty() ? call : indices[call]; }
    // Room for a pass's calls at once, rather than a growth step after
    // another as they are planned.
    void reserve(int calls) {
        indices.reserve(static_cast<std::size_t>(calls));
        entries.reserve(static_cast<std::size_t>(calls));
    }
};

// What the per-chromosome series needs in its callbacks, which must not
// throw: the population to read genes from and store fitness into, the plan
// of the pass, and the verdict on the answer that ended the series.
struct SeriesContext {
    Population* population;
    const CallPlan* plan;
    KnownValues* known;
    bool strict;
    FitnessAnswer refusal;
    int current;
    AnsweredCalls* answered;
    bool violations;
    // The chromosome of the call in progress, found when its genes are
    // handed out and written when its answer comes back.
    Chromosome* chromosome;
};

const double* genesOfChromosome(void* context, int call) {
    SeriesContext* series = static_cast<SeriesContext*>(context);
    series->current = call;
    series->chromosome = series->population->getChromosome(series->plan->chromosome(call));
    return series->chromosome->getGenes();
}

void recordValue(KnownValues* known, int entry, double value) {
    if (known->averages()) {
        known->addObservation(entry, value);
    } else {
        known->setValue(entry, value);
    }
}

inline void storeValue(SeriesContext* series, int call, double value, double violation = 0.0) {
    if (series->answered) {
        ++series->answered->count;
        if (series->answered->keepPositions) {
            series->answered->positions.push_back(series->plan->chromosome(call));
        }
    }
    Chromosome* chromosome = series->chromosome;
    chromosome->setFitness(value);
    if (series->violations) chromosome->setViolation(violation);
    if (series->known) {
        recordValue(series->known, series->plan->entries[call], value);
        series->known->setViolation(series->plan->entries[call], violation);
    }
}

// The answers of a run with constraints: two doubles, made by the R
// interface.
bool storePair(SeriesContext* series, int call, SEXP answer) {
    if (TYPEOF(answer) != REALSXP || XLENGTH(answer) != 2) {
        series->refusal = FitnessAnswer::NotSingle;
        return false;
    }
    storeValue(series, call, REAL_ELT(answer, 0), REAL_ELT(answer, 1));
    return true;
}

// Runs under the series' unwind protection, so the length of an ALTREP
// answer and its element read may raise.
bool storeAnswer(void* context, int call, SEXP answer) {
    SeriesContext* series = static_cast<SeriesContext*>(context);
    if (series->violations) return storePair(series, call, answer);
    // The usual answer, one double, is taken at once: the verdict on it
    // could only be Number (REAL_ELT reads an ALTREP vector's element too).
    if (TYPEOF(answer) == REALSXP && XLENGTH(answer) == 1) {
        storeValue(series, call, REAL_ELT(answer, 0));
        return true;
    }
    const FitnessAnswer verdict = classifyFitnessAnswer(answer, series->strict);
    if (verdict != FitnessAnswer::Number) {
        series->refusal = verdict;
        return false;
    }
    // A plain double, the usual answer, is read directly; the rest (other
    // number types, ALTREP vectors) go through R's coercion rules.
    const double value = TYPEOF(answer) == REALSXP && !ALTREP(answer) ? REAL(answer)[0]
                                                                      : numberAt(answer, 0);
    storeValue(series, call, value);
    return true;
}

[[noreturn]] void refuseAnswer(SEXP answer, FitnessAnswer verdict, bool describe,
                               int chromosome, int generation) {
    if (describe) {
        throw Rcpp::exception(("the fitness function returned " + describeAnswer(answer) +
                               " for chromosome " + std::to_string(chromosome) +
                               " of generation " + std::to_string(generation) +
                               "; it must return a single number").c_str(),
                              false);
    }
    throw Rcpp::not_compatible(verdict == FitnessAnswer::NotSingle
                                   ? "expecting a single value"
                                   : "not compatible with requested type");
}

void scoreEachChromosome(Population& population, RFunctionCall& fitnessCall,
                         const ScoringRules& rules, const CallPlan& plan, int generation,
                         AnsweredCalls* answered) {
    if (plan.count == 0) return;
    const int length = population.getChromosome(0)->getLength();
    SeriesContext context{&population, &plan, rules.known, rules.describeRefusals,
                          FitnessAnswer::Number, 0, answered, rules.violations, nullptr};
    int scored = 0;
    try {
        scored = fitnessCall.invokeSeries(0, plan.count, length, &genesOfChromosome,
                                          &storeAnswer, &context, rules.reusesUnsharedArgument);
    } catch (const Rcpp::LongjumpException&) {
        CallbackFailure::record(CallbackFailure::Callback::Fitness, generation,
                                plan.chromosome(context.current) + 1);
        throw;
    }
    if (scored < plan.count) {
        refuseAnswer(fitnessCall.lastAnswer(), context.refusal, rules.describeRefusals,
                     plan.chromosome(scored) + 1, generation);
    }
}

Rcpp::NumericMatrix plannedRowsAsMatrix(const Population& population, const CallPlan& plan) {
    const int length = population.getPopulationSize() > 0
                           ? population.getChromosome(0)->getLength() : 0;
    const int rows = plan.count;
    Rcpp::NumericMatrix matrix(RSafe::call([&] { return Rf_allocMatrix(REALSXP, rows, length); }));
    double* cells = matrix.begin();
    for (int i = 0; i < rows; ++i) {
        const double* genes = population.getChromosome(plan.chromosome(i))->getGenes();
        for (int j = 0; j < length; ++j) cells[i + static_cast<R_xlen_t>(rows) * j] = genes[j];
    }
    return matrix;
}

void scoreWholePopulation(Population& population, RFunctionCall& fitnessCall,
                          const ScoringRules& rules, const CallPlan& plan, int generation) {
    if (plan.count == 0) return;
    const bool everyRow = plan.indices.empty() && plan.count == population.getPopulationSize();
    fitnessCall.setArgument(0, everyRow ? population.getPopulationAsRcppMatrix()
                                        : plannedRowsAsMatrix(population, plan));
    SEXP answers = R_NilValue;
    try {
        answers = fitnessCall.invoke();
    } catch (const Rcpp::LongjumpException&) {
        CallbackFailure::record(CallbackFailure::Callback::Fitness, generation, 0);
        throw;
    }
    const int perRow = rules.violations ? 2 : 1;
    requireOneNumberPerRow(answers, perRow * plan.count);
    std::vector<double> values(static_cast<size_t>(perRow) * plan.count);
    copyAsDoubles(answers, values.data(), perRow * plan.count);
    for (int call = 0; call < plan.count; ++call) {
        Chromosome* chromosome = population.getChromosome(plan.chromosome(call));
        chromosome->setFitness(values[call]);
        const double violation = rules.violations ? values[plan.count + call] : 0.0;
        if (rules.violations) chromosome->setViolation(violation);
        if (rules.known) {
            recordValue(rules.known, plan.entries[call], values[call]);
            rules.known->setViolation(plan.entries[call], violation);
        }
    }
}


// The box of an integer gene is its whole numbers widened by a half on
// each side, so that the founders and mutation draw every whole number
// alike; the nearest whole number is brought back within the bounds' own.
// Adding 0 turns the -0 that rounds from (-0.5, 0) into 0: the table of
// scored points tells points apart by their bits, and -0 and 0 are one
// whole number, to be scored once.
void roundIntegerGenes(Population& population, const std::vector<int>& integerGenes) {
    for (int j = 0; j < population.getPopulationSize(); ++j) {
        Chromosome* chromosome = population.getChromosome(j);
        double* genes = chromosome->getGenes();
        const double* lower = chromosome->getMinValues();
        const double* upper = chromosome->getMaxValues();
        for (int gene : integerGenes) {
            double value = std::nearbyint(genes[gene]);
            const double lowest = std::ceil(lower[gene]);
            const double highest = std::floor(upper[gene]);
            if (value < lowest) value = lowest;
            if (value > highest) value = highest;
            genes[gene] = value + 0.0;
        }
    }
}

void markUnscored(Population& population, int from, bool violations) {
    for (int j = from; j < population.getPopulationSize(); ++j) {
        population.setFitness(j, NA_REAL);
        if (violations) population.getChromosome(j)->setViolation(R_PosInf);
    }
}

// Walks the population in order: a known point takes its value at once, a
// point already planned in this pass waits for that call's answer
// (`copies`), and a new point is planned while the allowance lasts; the
// rest are left unscored.
CallPlan planWithKnownValues(Population& population, KnownValues& known, int allowance,
                             std::vector<std::pair<int, int>>& copies, PassOutcome& outcome) {
    const int size = population.getPopulationSize();
    known.makeRoomFor(size);
    CallPlan plan;
    plan.reserve(size);
    for (int j = 0; j < size; ++j) {
        const double* genes = population.getChromosome(j)->getGenes();
        const std::uint64_t hash = known.hashOf(genes);
        int entry = known.find(genes, hash);
        if (entry != KnownValues::none) {
            if (known.knowsValue(entry)) {
                population.setFitness(j, known.value(entry));
                if (known.hasViolations()) population.getChromosome(j)->setViolation(known.violation(entry));
                ++outcome.reused;
            } else {
                copies.emplace_back(j, entry);
            }
        } else if (plan.count < allowance) {
            plan.indices.push_back(j);
            plan.entries.push_back(known.add(genes, hash));
            ++plan.count;
        } else {
            population.setFitness(j, NA_REAL);
            if (known.hasViolations()) population.getChromosome(j)->setViolation(R_PosInf);
            outcome.complete = false;
        }
    }
    return plan;
}

// A noisy fitness: the first `allowance` chromosomes are called, each with
// the entry of its point (new or seen before) that gathers its values.
// Every chromosome of the pass is called, in order, while the allowance
// lasts, but for the first `observed`: a pass stopped or cut short and
// scored again has their answers in the table already, and a second call
// would be a second observation the pass never made. Their table entries go
// to `observedEntries`, and they take the table's mean with the others.
CallPlan planForAveraging(Population& population, KnownValues& known, int allowance,
                          int observed, std::vector<std::pair<int, int>>& observedEntries,
                          PassOutcome& outcome) {
    const int size = population.getPopulationSize();
    known.makeRoomFor(size);
    CallPlan plan;
    const int covered = allowance < size ? allowance : size;
    const int skipped = observed < covered ? (observed > 0 ? observed : 0) : covered;
    plan.count = covered - skipped;
    plan.reserve(plan.count);
    outcome.complete = covered == size;
    for (int j = 0; j < covered; ++j) {
        const double* genes = population.getChromosome(j)->getGenes();
        const std::uint64_t hash = known.hashOf(genes);
        int entry = known.find(genes, hash);
        if (entry == KnownValues::none) entry = known.add(genes, hash);
        if (j < skipped) {
            observedEntries.emplace_back(j, entry);
            continue;
        }
        plan.indices.push_back(j);
        plan.entries.push_back(entry);
    }
    return plan;
}

}  // namespace

FitnessAnswer classifyFitnessAnswer(SEXP answer, bool strict) {
    const bool number = strict ? isStrictNumber(answer) : isNumericLike(answer);
    // An R vector's length; for anything else Rf_length's answer, as the
    // conversion of a single value counts it.
    const R_xlen_t length = Rf_isVector(answer) ? XLENGTH(answer) : Rf_length(answer);
    if (length != 1) return FitnessAnswer::NotSingle;
    return number ? FitnessAnswer::Number : FitnessAnswer::NotNumber;
}

PassOutcome scorePass(Population& population, RFunctionCall& fitnessCall,
                      const ScoringRules& rules, int allowance, int generation,
                      AnsweredCalls* answered, int observed) {
    if (answered) {
        answered->count = 0;
        answered->positions.clear();
    }
    if (!rules.integerGenes.empty()) roundIntegerGenes(population, rules.integerGenes);
    const int size = population.getPopulationSize();
    const bool averaging = rules.known && rules.known->averages();
    PassOutcome outcome{0, 0, true};
    std::vector<std::pair<int, int>> copies;
    std::vector<std::pair<int, int>> observedEntries;
    CallPlan plan;
    if (averaging) {
        plan = planForAveraging(population, *rules.known, allowance, observed, observedEntries,
                                outcome);
    } else if (rules.known) {
        plan = planWithKnownValues(population, *rules.known, allowance, copies, outcome);
    } else {
        plan.count = allowance < size ? allowance : size;
        outcome.complete = plan.count == size;
    }
    if (rules.wholePopulation) {
        scoreWholePopulation(population, fitnessCall, rules, plan, generation);
    } else {
        scoreEachChromosome(population, fitnessCall, rules, plan, generation, answered);
    }
    if (!rules.known || averaging) {
        markUnscored(population, static_cast<int>(observedEntries.size()) + plan.count,
                     rules.violations);
    }
    if (averaging) {
        // After the whole pass, so that a point called twice in it shows the
        // mean of both answers in both places.
        for (const auto& entry : observedEntries) {
            population.setFitness(entry.first, rules.known->value(entry.second));
        }
        for (int call = 0; call < plan.count; ++call) {
            population.setFitness(plan.chromosome(call), rules.known->value(plan.entries[call]));
        }
    }
    for (const auto& copy : copies) {
        population.setFitness(copy.first, rules.known->value(copy.second));
        population.getChromosome(copy.first)->setViolation(rules.known->violation(copy.second));
        ++outcome.reused;
    }
    outcome.calls = plan.count;
    outcome.called = std::move(plan.indices);
    return outcome;
}
