#ifndef TAVELO_FORECASTINTAKE_H
#define TAVELO_FORECASTINTAKE_H

#include <Rcpp.h>
#include <memory>

class Chromosome;
class RFunctionCall;

// How the R interface makes the forecast chromosome of a generation: from
// the answer of the user's forecast function, or, for the package's own
// operators, natively, with the very values and random draws of their R
// code. Either way the forecast is brought into the bounds gene by gene
// before it joins the population: NA and NaN become the best chromosome's
// gene, values beyond a bound (infinities too) the bound, so that no
// chromosome, and no child of one, lies outside the box. (The documented
// entry point has no intake: it uses the answer as it is.)
class ForecastIntake {
public:
    // The package's operators, recognised by the R interface.
    enum class Operator { RFunction, Identity, LinearTrend };

    // An answer that is not a plain vector of numbers, at least one per
    // gene, goes to `checker`, an R function (answer, genes, generation)
    // that refuses it with the package's message or returns it as numbers.
    // `checker` must stay protected for the run.
    ForecastIntake(Operator op, SEXP checker);
    ~ForecastIntake();

    ForecastIntake(const ForecastIntake&) = delete;
    ForecastIntake& operator=(const ForecastIntake&) = delete;

    // The forecast chromosome: a clone of `best` with the forecast's genes.
    // The arguments are those of the generation step; with a native
    // operator, `forecastFunction` is not called.
    Chromosome* forecastChromosome(Chromosome* best, const Rcpp::Function& forecastFunction,
                                   double forecastProb, int forecastParameter);

    // The linear trend's forecast of `best`'s genes into `out` (length
    // genes), exactly as forecast_linear_trend() in R computes it with
    // `window` = 5, drawing as it draws. Public for the tests.
    static void linearTrend(const Chromosome* best, int steps, double probability, double* out);
    // A continued run goes on counting the forecasts it has taken (the
    // count names the generation in the checker's messages).
    void setForecastsTaken(int count) { forecastsTaken = count; }

private:
    Operator op;
    SEXP checker;
    int forecastsTaken = 0;
    // The R forecast call, built by the first generation and reused: the
    // function and its three constant arguments do not change within a run.
    std::unique_ptr<RFunctionCall> call;

    Chromosome* fromAnswer(Chromosome* best, SEXP forecast, SEXP genes);
    void keepInBounds(const Chromosome* best, Chromosome* injected) const;
};

#endif
