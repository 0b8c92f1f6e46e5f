#include "RunRecorder.h"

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

RunRecorder::RunRecorder(int iterations, SEXP monitor) : fitnessCalls(0) {
    const size_t passes = static_cast<size_t>(std::max(iterations, 0)) + 1;
    best.reserve(passes);
    mean.reserve(passes);
    median.reserve(passes);
    if (monitor != R_NilValue) monitorCall.reset(new RFunctionCall(monitor, 4, true));
}

void RunRecorder::afterScoring(const Population& population) {
    const int size = population.getPopulationSize();
    fitnessCalls += size;
    passValues.clear();
    for (int i = 0; i < size; ++i) {
        double value = population.getFitness(i);
        if (!std::isnan(value)) passValues.push_back(value);
    }
    best.push_back(passValues.empty() ? NA_REAL
                                      : *std::min_element(passValues.begin(), passValues.end()));
    mean.push_back(meanOf(passValues));
    median.push_back(medianOf(passValues));
    if (monitorCall) callMonitor();
}

void RunRecorder::callMonitor() {
    const size_t pass = best.size() - 1;
    monitorCall->setArgument(0, Rf_ScalarInteger(static_cast<int>(pass)));
    monitorCall->setArgument(1, Rf_ScalarReal(best[pass]));
    monitorCall->setArgument(2, Rf_ScalarReal(mean[pass]));
    monitorCall->setArgument(3, Rf_ScalarReal(median[pass]));
    monitorCall->invoke();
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
        Rcpp::Named("forecast_calls") = static_cast<double>(best.size() - 1));
}
