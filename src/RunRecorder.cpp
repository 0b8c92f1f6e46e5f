#include "RunRecorder.h"
#include "RValueConversion.h"

#include <algorithm>
#include <cmath>

namespace {

// Statistics over the fitness values that are numbers; NaN and NA are left
// out, and a pass without any number records NA.
double meanOf(const std::vector<double>& values) {
    if (values.empty()) return NA_REAL;
    long double sum = 0;
    for (double v : values) sum += v;
    return static_cast<double>(sum / values.size());
}

double medianOf(std::vector<double>& values) {
    if (values.empty()) return NA_REAL;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    double upper = values[middle];
    if (values.size() % 2 == 1) return upper;
    double lower = *std::max_element(values.begin(), values.begin() + middle);
    return (lower + upper) / 2;
}

}  // namespace

RunRecorder::RunRecorder(int iterations, SEXP monitor)
    : fitnessCalls(0), bestFitness(NA_REAL), bestPass(-1) {
    const size_t passes = static_cast<size_t>(std::max(iterations, 0)) + 1;
    best.reserve(passes);
    mean.reserve(passes);
    median.reserve(passes);
    if (monitor != R_NilValue) monitorCall.reset(new RFunctionCall(monitor, 5, true));
}

double RunRecorder::afterScoring(const Population& population, int scored) {
    const int size = population.getPopulationSize();
    fitnessCalls += scored;
    passValues.clear();
    for (int i = 0; i < size; ++i) {
        double value = population.getFitness(i);
        if (!std::isnan(value)) passValues.push_back(value);
    }
    best.push_back(passValues.empty() ? NA_REAL
                                      : *std::min_element(passValues.begin(), passValues.end()));
    mean.push_back(meanOf(passValues));
    median.push_back(medianOf(passValues));
    keepBestEver(population);
    return monitorCall ? callMonitor() : R_PosInf;
}

// The first chromosome that reaches a new lowest fitness is kept, so ties go
// to the earlier pass and, within a pass, to the lower position.
void RunRecorder::keepBestEver(const Population& population) {
    const double passBest = best.back();
    if (std::isnan(passBest) || (bestPass >= 0 && !(passBest < bestFitness))) return;
    for (int i = 0; i < population.getPopulationSize(); ++i) {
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

double RunRecorder::callMonitor() {
    const size_t pass = best.size() - 1;
    monitorCall->setArgument(0, Rf_ScalarInteger(static_cast<int>(pass)));
    monitorCall->setArgument(1, Rf_ScalarReal(best[pass]));
    monitorCall->setArgument(2, Rf_ScalarReal(mean[pass]));
    monitorCall->setArgument(3, Rf_ScalarReal(median[pass]));
    monitorCall->setArgument(4, Rf_ScalarReal(fitnessCalls));
    SEXP answer = monitorCall->invoke();
    if (isNumericLike(answer) && XLENGTH(answer) == 1) return doubleAt(answer, 0);
    return R_PosInf;
}

void RunRecorder::afterSorting(const Population& population) {
    finalFitness.clear();
    for (int i = 0; i < population.getPopulationSize(); ++i) {
        finalFitness.push_back(population.getFitness(i));
    }
}

Rcpp::List RunRecorder::result(SEXP populationMatrix) const {
    return Rcpp::List::create(
        Rcpp::Named("population") = populationMatrix,
        Rcpp::Named("fitness") = Rcpp::wrap(finalFitness),
        Rcpp::Named("best") = Rcpp::wrap(best),
        Rcpp::Named("mean") = Rcpp::wrap(mean),
        Rcpp::Named("median") = Rcpp::wrap(median),
        Rcpp::Named("fitness_calls") = fitnessCalls,
        Rcpp::Named("forecast_calls") = static_cast<double>(best.size() - 1),
        Rcpp::Named("best_genes") = bestPass >= 0 ? Rcpp::wrap(bestGenes) : R_NilValue,
        Rcpp::Named("best_fitness") = bestFitness,
        Rcpp::Named("best_pass") = bestPass >= 0 ? bestPass : NA_INTEGER);
}
