#include "no_fused_multiply_add.h"

#include "FitnessScoring.h"
#include "Population.h"
#include "RFunctionCall.h"
#include "RSafeApi.h"
#include "RValueConversion.h"

#include <string>
#include <vector>

namespace {

// What the per-chromosome series needs in its callbacks, which must not
// throw: the population to read genes from and store fitness into, and the
// verdict on the answer that ended the series.
struct SeriesContext {
    Population* population;
    bool refuseComplex;
    FitnessAnswer refusal;
};

const double* genesOfChromosome(void* context, int index) {
    return static_cast<SeriesContext*>(context)->population->getChromosome(index)->getGenes();
}

// Runs under the series' unwind protection, so the length of an ALTREP
// answer and its element read may raise.
bool storeAnswer(void* context, int index, SEXP answer) {
    SeriesContext* series = static_cast<SeriesContext*>(context);
    // The usual answer, one double, is taken at once: the verdict on it
    // could only be Number (REAL_ELT reads an ALTREP vector's element too).
    if (TYPEOF(answer) == REALSXP && XLENGTH(answer) == 1) {
        series->population->setFitness(index, REAL_ELT(answer, 0));
        return true;
    }
    const FitnessAnswer verdict = classifyFitnessAnswer(answer, series->refuseComplex);
    if (verdict != FitnessAnswer::Number) {
        series->refusal = verdict;
        return false;
    }
    // A plain double, the usual answer, is read directly; the rest (other
    // number types, ALTREP vectors) go through R's coercion rules.
    const double value = TYPEOF(answer) == REALSXP && !ALTREP(answer) ? REAL(answer)[0]
                                                                      : numberAt(answer, 0);
    series->population->setFitness(index, value);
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
                         const ScoringRules& rules, int limit, int generation) {
    if (limit == 0) return;
    const int length = population.getChromosome(0)->getLength();
    SeriesContext context{&population, rules.describeRefusals, FitnessAnswer::Number};
    const int scored = fitnessCall.invokeSeriesWithFreshVectors(
        0, limit, length, &genesOfChromosome, &storeAnswer, &context);
    if (scored < limit) {
        refuseAnswer(fitnessCall.lastAnswer(), context.refusal, rules.describeRefusals,
                     scored + 1, generation);
    }
}

Rcpp::NumericMatrix firstRowsAsMatrix(const Population& population, int rows) {
    const int length = population.getPopulationSize() > 0
                           ? population.getChromosome(0)->getLength() : 0;
    Rcpp::NumericMatrix matrix(RSafe::allocateDoubleMatrix(rows, length));
    double* cells = matrix.begin();
    for (int i = 0; i < rows; ++i) {
        const double* genes = population.getChromosome(i)->getGenes();
        for (int j = 0; j < length; ++j) cells[i + static_cast<R_xlen_t>(rows) * j] = genes[j];
    }
    return matrix;
}

void scoreWholePopulation(Population& population, RFunctionCall& fitnessCall, int limit) {
    const int size = population.getPopulationSize();
    fitnessCall.setArgument(0, limit == size ? population.getPopulationAsRcppMatrix()
                                             : firstRowsAsMatrix(population, limit));
    SEXP answers = fitnessCall.invoke();
    requireOneNumberPerRow(answers, limit);
    std::vector<double> values(limit);
    RSafe::copyAsDoubles(answers, values.data(), limit);
    for (int j = 0; j < limit; ++j) population.setFitness(j, values[j]);
}

void markUnscored(Population& population, int from) {
    for (int j = from; j < population.getPopulationSize(); ++j) {
        population.setFitness(j, NA_REAL);
    }
}

}  // namespace

FitnessAnswer classifyFitnessAnswer(SEXP answer, bool refuseComplex) {
    const bool number = isNumericLike(answer) && !(refuseComplex && TYPEOF(answer) == CPLXSXP);
    // An R vector's length; for anything else Rf_length's answer, as the
    // conversion of a single value counts it.
    const R_xlen_t length = Rf_isVector(answer) ? XLENGTH(answer) : Rf_length(answer);
    if (length != 1) return FitnessAnswer::NotSingle;
    return number ? FitnessAnswer::Number : FitnessAnswer::NotNumber;
}

void scorePass(Population& population, RFunctionCall& fitnessCall, const ScoringRules& rules,
               int limit, int generation) {
    if (rules.wholePopulation) {
        scoreWholePopulation(population, fitnessCall, limit);
    } else {
        scoreEachChromosome(population, fitnessCall, rules, limit, generation);
    }
    markUnscored(population, limit);
}
