#include "RunRecorder.h"
#include "CallbackFailure.h"
#include "RSafeApi.h"
#include "RValueConversion.h"

#include <algorithm>
#include <cmath>

namespace {

// Statistics over the fitness values that are numbers; NaN and NA are left
// out, and a pass without any number records NA.
// R's mean() of `count` doubles, step for step (a long double sum, divided
// term by term when the sum overflows, then a second pass that corrects it),
// so that the history equals what R computes from the same values to the
// last bit, also where long double is no wider than double (valgrind).
// The caller makes the first pass's sum, in the order of the values;
// `forEach(f)` calls f on every value, in that order, for the other passes.
template <typename ForEach>
double meanFromSum(size_t count, long double sum, ForEach forEach) {
    if (count == 0) return NA_REAL;
    const long double n = static_cast<long double>(count);
    if (std::isfinite(static_cast<double>(sum))) {
        sum /= n;
    } else {
        long double scaled = 0;
        forEach([&](double v) { scaled += v / static_cast<double>(count); });
        sum = scaled;
    }
    if (std::isfinite(static_cast<double>(sum))) {
        long double correction = 0;
        forEach([&](double v) { correction += (v - sum); });
        sum += correction / n;
    }
    return static_cast<double>(sum);
}

double meanOfTwo(double lower, double upper) {
    const long double sum = static_cast<long double>(lower) + upper;
    return meanFromSum(2, sum, [&](auto f) {
        f(lower);
        f(upper);
    });
}

// Calls f on every fitness value that is a number, in population order;
// with `feasibleOnly`, of the chromosomes without violation only.
template <typename F>
void forEachNumber(const Population& population, bool feasibleOnly, F f) {
    for (int i = 0; i < population.getPopulationSize(); ++i) {
        const double value = population.getFitness(i);
        if (feasibleOnly && population.getChromosome(i)->getViolation() > 0) continue;
        if (!std::isnan(value)) f(value);
    }
}

// R's median() takes the mean() of the two middle values of an even count.
double medianOf(std::vector<double>& values) {
    if (values.empty()) return NA_REAL;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    double upper = values[middle];
    if (values.size() % 2 == 1) return upper;
    return meanOfTwo(*std::max_element(values.begin(), values.begin() + middle), upper);
}

}  // namespace

RunRecorder::RunRecorder(int iterations, SEXP control, bool logCalls, bool feasibleOnly)
    : fitnessCalls(0), reusedValues(0), logCalls(logCalls), feasibleOnly(feasibleOnly),
      bestFitness(NA_REAL), bestPass(-1) {
    // Room for the passes of an ordinary run; a run of millions of
    // generations grows the vectors as it goes instead of asking for all the
    // memory at the start (a run may also end early).
    const size_t passes = std::min(static_cast<size_t>(std::max(iterations, 0)) + 1,
                                   static_cast<size_t>(1) << 16);
    best.reserve(passes);
    mean.reserve(passes);
    median.reserve(passes);
    if (control != R_NilValue) controlCall.reset(new RFunctionCall(control, 5, true));
}

double RunRecorder::afterScoring(const Population& population, const PassOutcome& pass) {
    fitnessCalls += pass.calls;
    reusedValues += pass.reused;
    if (logCalls) {
        for (int call = 0; call < pass.calls; ++call) {
            callPasses.push_back(static_cast<int>(best.size()));
            callPositions.push_back(pass.calledPosition(call));
        }
    }
    // The numbers among the fitness values, in population order: their
    // count, the first lowest and the sum that starts R's mean(), in one walk.
    size_t count = 0;
    double lowest = NA_REAL;
    long double sum = 0;
    forEachNumber(population, feasibleOnly, [&](double value) {
        if (count == 0 || value < lowest) lowest = value;
        sum += value;
        ++count;
    });
    best.push_back(lowest);
    mean.push_back(meanFromSum(count, sum,
                               [&](auto f) { forEachNumber(population, feasibleOnly, f); }));
    keepBestEver(population);
    passValues.clear();
    forEachNumber(population, feasibleOnly,
                  [&](double value) { passValues.push_back(value); });
    median.push_back(medianOf(passValues));
    return controlCall ? callControl() : R_PosInf;
}

// The first chromosome that reaches a new lowest fitness is kept, so ties go
// to the earlier pass and, within a pass, to the lower position.
void RunRecorder::keepBestEver(const Population& population) {
    const double passBest = best.back();
    if (std::isnan(passBest) || (bestPass >= 0 && !(passBest < bestFitness))) return;
    for (int i = 0; i < population.getPopulationSize(); ++i) {
        if (feasibleOnly && population.getChromosome(i)->getViolation() > 0) continue;
        if (population.getFitness(i) == passBest) {
            const Chromosome* chromosome = population.getChromosome(i);
            bestGenes.assign(chromosome->getGenes(),
                             chromosome->getGenes() + chromosome->getLength());
            break;
        }
    }
    bestFitness = passBest;
    bestPass = static_cast<int>(best.size()) - 1;
}

double RunRecorder::callControl() {
    const size_t pass = best.size() - 1;
    const int generation = static_cast<int>(pass);
    controlCall->setArgument(0, RSafe::call([&] { return Rf_ScalarInteger(generation); }));
    controlCall->setArgument(1, RSafe::call([&] { return Rf_ScalarReal(best[pass]); }));
    controlCall->setArgument(2, RSafe::call([&] { return Rf_ScalarReal(mean[pass]); }));
    controlCall->setArgument(3, RSafe::call([&] { return Rf_ScalarReal(median[pass]); }));
    controlCall->setArgument(4, RSafe::call([&] { return Rf_ScalarReal(fitnessCalls); }));
    SEXP answer = R_NilValue;
    try {
        answer = controlCall->invoke();
    } catch (const Rcpp::LongjumpException&) {
        CallbackFailure::record(CallbackFailure::Callback::Monitor, static_cast<int>(pass), 0);
        throw;
    }
    if (isNumericLike(answer) && RSafe::vectorLength(answer) == 1) return doubleAt(answer, 0);
    return R_PosInf;
}

RunRecorder::State RunRecorder::state() const {
    State saved;
    saved.best = best;
    saved.mean = mean;
    saved.median = median;
    saved.fitnessCalls = fitnessCalls;
    saved.reusedValues = reusedValues;
    saved.callPasses = callPasses;
    saved.callPositions = callPositions;
    saved.bestGenes = bestGenes;
    saved.bestFitness = bestFitness;
    saved.bestPass = bestPass;
    return saved;
}

void RunRecorder::restore(const State& saved) {
    best = saved.best;
    mean = saved.mean;
    median = saved.median;
    fitnessCalls = saved.fitnessCalls;
    reusedValues = saved.reusedValues;
    callPasses = saved.callPasses;
    callPositions = saved.callPositions;
    bestGenes = saved.bestGenes;
    bestFitness = saved.bestFitness;
    bestPass = saved.bestPass;
}

void RunRecorder::afterSorting(const Population& population) {
    finalFitness.clear();
    for (int i = 0; i < population.getPopulationSize(); ++i) {
        finalFitness.push_back(population.getFitness(i));
    }
}

namespace {

// Runs under R's unwind protection only.
SEXP doublesOf(const std::vector<double>& values) {
    SEXP vector = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(values.size()));
    std::copy(values.begin(), values.end(), REAL(vector));
    return vector;
}

// Runs under R's unwind protection only.
SEXP integersOf(const std::vector<int>& values) {
    SEXP vector = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(values.size()));
    std::copy(values.begin(), values.end(), INTEGER(vector));
    return vector;
}

}  // namespace

Rcpp::RObject RunRecorder::result(const Rcpp::RObject& populationMatrix,
                                  const Rcpp::RObject& state) const {
    return RSafe::build([&]() -> SEXP {
        const char* names[] = {"population", "fitness", "best", "mean", "median",
                               "fitness_calls", "forecast_calls", "best_genes",
                               "best_fitness", "best_pass", "reused_values", "call_passes",
                               "call_positions", "state"};
        const int count = sizeof(names) / sizeof(names[0]);
        SEXP out = PROTECT(Rf_allocVector(VECSXP, count));
        SEXP outNames = PROTECT(Rf_allocVector(STRSXP, count));
        for (int i = 0; i < count; ++i) SET_STRING_ELT(outNames, i, Rf_mkChar(names[i]));
        Rf_setAttrib(out, R_NamesSymbol, outNames);
        SET_VECTOR_ELT(out, 0, populationMatrix);
        SET_VECTOR_ELT(out, 1, doublesOf(finalFitness));
        SET_VECTOR_ELT(out, 2, doublesOf(best));
        SET_VECTOR_ELT(out, 3, doublesOf(mean));
        SET_VECTOR_ELT(out, 4, doublesOf(median));
        SET_VECTOR_ELT(out, 5, Rf_ScalarReal(fitnessCalls));
        SET_VECTOR_ELT(out, 6, Rf_ScalarReal(static_cast<double>(best.size() - 1)));
        SET_VECTOR_ELT(out, 7, bestPass >= 0 ? doublesOf(bestGenes) : R_NilValue);
        SET_VECTOR_ELT(out, 8, Rf_ScalarReal(bestFitness));
        SET_VECTOR_ELT(out, 9, Rf_ScalarInteger(bestPass >= 0 ? bestPass : NA_INTEGER));
        SET_VECTOR_ELT(out, 10, Rf_ScalarReal(reusedValues));
        SET_VECTOR_ELT(out, 11, logCalls ? integersOf(callPasses) : R_NilValue);
        SET_VECTOR_ELT(out, 12, logCalls ? integersOf(callPositions) : R_NilValue);
        SET_VECTOR_ELT(out, 13, state);
        UNPROTECT(2);
        return out;
    });
}
