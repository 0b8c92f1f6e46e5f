#include "no_fused_multiply_add.h"

#include "ForecastIntake.h"
#include "CallbackFailure.h"
#include "Chromosome.h"
#include "RFunctionCall.h"
#include "RSafeApi.h"
#include "RValueConversion.h"
#include "RandomStream.h"

#include <cmath>
#include <vector>

namespace {

// forecast_linear_trend()'s window: the algorithm passes 5.
const int trendWindow = 5;

}  // namespace

ForecastIntake::ForecastIntake(Operator op, SEXP checker) : op(op), checker(checker) {}

ForecastIntake::~ForecastIntake() = default;

Chromosome* ForecastIntake::forecastChromosome(Chromosome* best,
                                               const Rcpp::Function& forecastFunction,
                                               double forecastProb, int forecastParameter) {
    if (op != Operator::RFunction) {
        Chromosome* injected = best->clone();
        if (op == Operator::LinearTrend) {
            linearTrend(best, forecastParameter, forecastProb, injected->getGenes());
        }
        keepInBounds(best, injected);
        ++forecastsTaken;
        return injected;
    }
    if (!call) {
        std::unique_ptr<RFunctionCall> made(new RFunctionCall(forecastFunction, 5));
        made->setArgument(2, RSafe::call([&] { return Rf_ScalarInteger(forecastParameter); }));
        made->setArgument(3, RSafe::call([&] { return Rf_ScalarReal(forecastProb); }));
        made->setArgument(4, RSafe::call([&] { return Rf_ScalarInteger(trendWindow); }));
        call = std::move(made);
    }
    call->setArgument(1, best->newFatherMatrix());
    call->setArgument(0, best->newGenesVector());
    SEXP answer = R_NilValue;
    try {
        answer = call->invoke();
    } catch (const Rcpp::LongjumpException&) {
        CallbackFailure::record(CallbackFailure::Callback::Forecast, forecastsTaken, 0);
        throw;
    }
    // The genes stay protected as the call's first argument.
    return fromAnswer(best, answer, call->argument(0));
}

Chromosome* ForecastIntake::fromAnswer(Chromosome* best, SEXP forecast, SEXP genes) {
    const int length = best->getLength();
    const int type = TYPEOF(forecast);
    // One number per gene goes in as it is; any other length goes to the
    // checker, which refuses it.
    const bool plainNumbers = (type == REALSXP || type == INTSXP || type == LGLSXP) &&
                              !OBJECT(forecast) && RSafe::vectorLength(forecast) == length;
    // The checker's answer stays protected by its call object until the
    // genes are copied.
    std::unique_ptr<RFunctionCall> check;
    if (!plainNumbers) {
        check.reset(new RFunctionCall(checker, 3));
        check->setArgument(0, forecast);
        check->setArgument(1, genes);
        check->setArgument(2, RSafe::call([&] { return Rf_ScalarInteger(forecastsTaken); }));
        forecast = check->invoke();
        if (TYPEOF(forecast) != REALSXP || RSafe::vectorLength(forecast) != length) {
            throw Rcpp::exception("the forecast checker must return one number per gene", false);
        }
    }
    Chromosome* injected = best->clone();
    copyAsDoubles(forecast, injected->getGenes(), length);
    keepInBounds(best, injected);
    ++forecastsTaken;
    return injected;
}

void ForecastIntake::keepInBounds(const Chromosome* best, Chromosome* injected) const {
    double* values = injected->getGenes();
    const double* lower = injected->getMinValues();
    const double* upper = injected->getMaxValues();
    for (int j = 0; j < injected->getLength(); ++j) {
        double value = std::isnan(values[j]) ? best->getGene(j) : values[j];
        if (value < lower[j]) value = lower[j];
        if (value > upper[j]) value = upper[j];
        values[j] = value;
    }
}

// R computes the trend as
//   centre <- colMeans(recent); slope <- colSums(centred_time * recent) /
//   sum(centred_time^2); centre + slope * (k + steps - mean(time))
// where colMeans, colSums and sum add in long double and round once at the
// end, and the rest is double arithmetic; the same steps here give the same
// bits. `recent` is the last k <= 5 rows of the father line, oldest first.
void ForecastIntake::linearTrend(const Chromosome* best, int steps, double probability,
                                 double* out) {
    const int length = best->getLength();
    const double* genes = best->getGenes();
    for (int j = 0; j < length; ++j) out[j] = genes[j];
    // The line from the best chromosome back, at most a window long.
    const Chromosome* line[trendWindow];
    int k = 0;
    for (const Chromosome* c = best; c != nullptr && k < trendWindow; c = c->getFather()) {
        line[k++] = c;
    }
    if (k < 2 || probability <= 0) return;
    const double meanTime = static_cast<double>((static_cast<long double>(k) + 1) / 2);
    double centredTime[trendWindow];
    long double squares = 0;
    for (int i = 0; i < k; ++i) {
        centredTime[i] = static_cast<double>(i + 1) - meanTime;
        const double square = centredTime[i] * centredTime[i];
        squares += square;
    }
    const double sumOfSquares = static_cast<double>(squares);
    const double ahead = (static_cast<double>(k) + static_cast<double>(steps)) - meanTime;
    std::vector<double> forecast(length);
    for (int j = 0; j < length; ++j) {
        long double sum = 0;
        long double weighted = 0;
        for (int i = 0; i < k; ++i) {
            // Time i + 1 is the (k - i)-th chromosome back from the best.
            const double value = line[k - 1 - i]->getGene(j);
            // The product rounds to double before it joins the sum, as R's
            // `centred_time * recent` does before colSums().
            const double product = centredTime[i] * value;
            sum += value;
            weighted += product;
        }
        const double centre = static_cast<double>(sum / k);
        const double slope = static_cast<double>(weighted) / sumOfSquares;
        forecast[j] = centre + slope * ahead;
    }
    if (probability >= 1) {
        for (int j = 0; j < length; ++j) out[j] = forecast[j];
        return;
    }
    // ifelse(runif(length(genes)) < probability, forecast, genes): every
    // gene draws, in gene order.
    RandomStream::drawing([&](auto draw) {
        for (int j = 0; j < length; ++j) {
            if (draw() < probability) out[j] = forecast[j];
        }
    });
}
