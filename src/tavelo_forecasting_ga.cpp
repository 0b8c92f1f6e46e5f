#include "no_fused_multiply_add.h"

#include <Rcpp.h>

#include <cstring>
#include <memory>
#include <string>

#include "RFunctionCall.h"
#include "RSafeApi.h"
#include "RValueConversion.h"
#include "RandomStream.h"
#include "RunRecorder.h"
#include "forecasting_ga.h"
#include "Chromosome.h"
#include "CallbackFailure.h"
#include "FitnessScoring.h"
#include "ForecastIntake.h"
#include "RunInProgress.h"
#include "RunState.h"
#include "entry_points.h"
#include "tavelo_known_values.h"

namespace {

// Where a failed run of the R interface leaves its state until the R side
// takes it.
std::unique_ptr<RunState>& stoppedRunState() {
    static std::unique_ptr<RunState> state;
    return state;
}

// The element `name` of a run's settings (a named list), or R_NilValue
// when the list has none; reading the names allocates nothing.
SEXP optionalSettingFromR(SEXP settings, const char* name) {
    if (TYPEOF(settings) != VECSXP) {
        throw Rcpp::exception("settings must be a named list", false);
    }
    SEXP names = Rf_getAttrib(settings, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP) throw Rcpp::exception("settings must be a named list", false);
    for (R_xlen_t i = 0; i < XLENGTH(settings); ++i) {
        if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(settings, i);
    }
    return R_NilValue;
}

// The element `name` of a run's settings, which must be there.
SEXP settingFromR(SEXP settings, const char* name) {
    SEXP value = optionalSettingFromR(settings, name);
    if (value == R_NilValue) {
        throw Rcpp::exception((std::string("settings lack `") + name + "`").c_str(), false);
    }
    return value;
}

// The twelve arguments, converted from the last to the first, so that the
// first failing conversion from the end decides the message.
struct RunArguments {
    RunArguments(SEXP fitnessFunctionSEXP, SEXP chromosomeLengthSEXP, SEXP maxValuesSEXP,
                 SEXP minValuesSEXP, SEXP crossoverProbSEXP, SEXP mutationProbSEXP,
                 SEXP forecastProbSEXP, SEXP elitismSEXP, SEXP populationSizeSEXP,
                 SEXP iterationsSEXP, SEXP forecastParameterSEXP, SEXP forecastFunctionSEXP)
        : forecastFunction(functionFromR(forecastFunctionSEXP)),
          forecastParameter(intFromR(forecastParameterSEXP)),
          iterations(intFromR(iterationsSEXP)),
          populationSize(intFromR(populationSizeSEXP)),
          elitism(intFromR(elitismSEXP)),
          forecastProb(doubleFromR(forecastProbSEXP)),
          mutationProb(doubleFromR(mutationProbSEXP)),
          crossoverProb(doubleFromR(crossoverProbSEXP)),
          minValues(numericVectorFromR(minValuesSEXP)),
          maxValues(numericVectorFromR(maxValuesSEXP)),
          chromosomeLength(intFromR(chromosomeLengthSEXP)),
          fitnessFunction(functionFromR(fitnessFunctionSEXP)) {}

    // The internal door's run: the algorithm's settings read by name from
    // the run's settings (see settingFromR()), as many genes as the bounds
    // have, in the same order of conversion.
    RunArguments(SEXP fitnessFunctionSEXP, SEXP settingsSEXP, SEXP maxValuesSEXP,
                 SEXP minValuesSEXP, SEXP iterationsSEXP, SEXP forecastFunctionSEXP)
        : forecastFunction(functionFromR(forecastFunctionSEXP)),
          forecastParameter(intFromR(settingFromR(settingsSEXP, "forecast_parameter"))),
          iterations(intFromR(iterationsSEXP)),
          populationSize(intFromR(settingFromR(settingsSEXP, "population_size"))),
          elitism(intFromR(settingFromR(settingsSEXP, "elitism"))),
          forecastProb(doubleFromR(settingFromR(settingsSEXP, "forecast_prob"))),
          mutationProb(doubleFromR(settingFromR(settingsSEXP, "mutation_prob"))),
          crossoverProb(doubleFromR(settingFromR(settingsSEXP, "crossover_prob"))),
          minValues(numericVectorFromR(minValuesSEXP)),
          maxValues(numericVectorFromR(maxValuesSEXP)),
          chromosomeLength(static_cast<int>(minValues.size())),
          fitnessFunction(functionFromR(fitnessFunctionSEXP)) {}

    // Declared in conversion order: members are initialised in this order.
    Rcpp::Function forecastFunction;
    int forecastParameter;
    int iterations;
    int populationSize;
    int elitism;
    double forecastProb;
    double mutationProb;
    double crossoverProb;
    Rcpp::NumericVector minValues;
    Rcpp::NumericVector maxValues;
    int chromosomeLength;
    Rcpp::Function fitnessFunction;

    Rcpp::NumericVector run(const RunOptions& options) const {
        return forecasting_ga(fitnessFunction, chromosomeLength, maxValues, minValues,
                              crossoverProb, mutationProb, forecastProb, elitism, populationSize,
                              iterations, forecastParameter, forecastFunction, options);
    }
};

}  // namespace

// The .Call entry point: the final population as a matrix, best first.
extern "C" SEXP tavelo_forecasting_ga(SEXP fitnessFunctionSEXP, SEXP chromosomeLengthSEXP,
                                      SEXP maxValuesSEXP, SEXP minValuesSEXP,
                                      SEXP crossoverProbSEXP, SEXP mutationProbSEXP,
                                      SEXP forecastProbSEXP, SEXP elitismSEXP,
                                      SEXP populationSizeSEXP, SEXP iterationsSEXP,
                                      SEXP forecastParameterSEXP, SEXP forecastFunctionSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    RunInProgress run;
    result = RunInProgress::settlingRandomStream([&]() -> Rcpp::RObject {
        RunArguments arguments(fitnessFunctionSEXP, chromosomeLengthSEXP, maxValuesSEXP,
                               minValuesSEXP, crossoverProbSEXP, mutationProbSEXP,
                               forecastProbSEXP, elitismSEXP, populationSizeSEXP,
                               iterationsSEXP, forecastParameterSEXP, forecastFunctionSEXP);
        return arguments.run(RunOptions());
    });
    return result;
    END_RCPP
}

// The door of the package's R interface: the same run, returned as a list
// with the final population, the fitness of every row, the best, mean and
// median fitness of every scoring pass, the best chromosome of the whole run
// and the callback counts. `settings` is the run's settings as the R
// interface keeps them, a named list read by name: `population_size`,
// `elitism`, `crossover_prob`, `mutation_prob`, `forecast_prob` and
// `forecast_parameter`, and when present `integer` and `constrained`
// (below); the run has as many genes as `minValues` has values and makes
// `iterations` generations. `control` is NULL or a function called after every
// scoring pass, whose answer is the allowance of fitness calls for the next
// pass (see RunRecorder); with `scoreWholePopulation` TRUE the fitness
// function scores a whole pass at once; `suggestions` is NULL or a matrix of
// start points that replace the first founders; `forecastChecker` takes the
// forecasts that are not plain numbers and `forecastOperator` says whether
// `forecastFunction` is the package's identity (1) or linear trend (2),
// which run natively, or another function (0) (see ForecastIntake);
// `knownValues` is NULL to score every chromosome in every pass, or a table
// of scored points from tavelo_known_values() that the run reads and adds
// to (see KnownValues); with `logCalls` TRUE the result also holds the pass
// and the population position of every fitness call (`call_passes`,
// `call_positions`, the position counted from 0 before the pass's sort);
// `resume` is NULL for a new run, or a list of a saved run's `state` (see
// RunState) and the `allowance` of fitness calls its next pass may make,
// to go on from there. The result's `state` is the run's state at its end;
// a run that fails leaves the state of its last step for
// tavelo_stopped_run_state(). The setting `integer` is NULL or the
// (1-based) genes that are whole numbers; with `constrained` TRUE the fitness answers
// a fitness and a violation per chromosome and the run ranks by the
// feasibility rules (see ScoringRules and Population); its table of known
// values must keep violations.
extern "C" SEXP tavelo_forecasting_ga_recorded(
    SEXP fitnessFunctionSEXP, SEXP settingsSEXP, SEXP minValuesSEXP, SEXP maxValuesSEXP,
    SEXP iterationsSEXP, SEXP forecastFunctionSEXP, SEXP controlSEXP,
    SEXP scoreWholePopulationSEXP, SEXP suggestionsSEXP, SEXP forecastCheckerSEXP,
    SEXP knownValuesSEXP, SEXP logCallsSEXP, SEXP forecastOperatorSEXP, SEXP resumeSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    RunInProgress run;
    stoppedRunState().reset();
    RandomStream::keepSeedsOfCallbacks();
    result = RunInProgress::settlingRandomStream([&]() -> Rcpp::RObject {
        RunOptions options;
        options.scoring.wholePopulation = intFromR(scoreWholePopulationSEXP) == 1;
        options.scoring.describeRefusals = true;
        options.scoring.reusesUnsharedArgument = true;
        options.deleteUnreachable = true;
        functionFromR(forecastCheckerSEXP);
        const int forecastOperator = intFromR(forecastOperatorSEXP);
        ForecastIntake intake(forecastOperator == 1   ? ForecastIntake::Operator::Identity
                              : forecastOperator == 2 ? ForecastIntake::Operator::LinearTrend
                                                      : ForecastIntake::Operator::RFunction,
                              forecastCheckerSEXP);
        options.forecastIntake = &intake;
        if (controlSEXP != R_NilValue) functionFromR(controlSEXP);
        RunArguments arguments(fitnessFunctionSEXP, settingsSEXP, maxValuesSEXP, minValuesSEXP,
                               iterationsSEXP, forecastFunctionSEXP);
        const SEXP integerGenesSEXP = optionalSettingFromR(settingsSEXP, "integer");
        const SEXP constrainedSEXP = optionalSettingFromR(settingsSEXP, "constrained");
        if (suggestionsSEXP != R_NilValue) {
            // The R interface checks the points; here only their shape matters,
            // so that no read goes past the matrix.
            if (TYPEOF(suggestionsSEXP) != REALSXP || !Rf_isMatrix(suggestionsSEXP) ||
                Rf_ncols(suggestionsSEXP) != arguments.chromosomeLength) {
                throw Rcpp::exception(
                    "suggestions must be a double matrix with one column per gene", false);
            }
            options.suggestions = REAL(suggestionsSEXP);
            options.suggestionCount = Rf_nrows(suggestionsSEXP);
        }
        if (knownValuesSEXP != R_NilValue) {
            options.scoring.known = knownValuesTable(knownValuesSEXP, arguments.chromosomeLength);
        }
        if (integerGenesSEXP != R_NilValue) {
            if (TYPEOF(integerGenesSEXP) != INTSXP) {
                throw Rcpp::exception("integerGenes must be an integer vector", false);
            }
            for (R_xlen_t i = 0; i < XLENGTH(integerGenesSEXP); ++i) {
                const int gene = INTEGER(integerGenesSEXP)[i];
                if (gene == NA_INTEGER || gene < 1 || gene > arguments.chromosomeLength) {
                    throw Rcpp::exception("integerGenes must name genes of the run", false);
                }
                options.scoring.integerGenes.push_back(gene - 1);
            }
        }
        options.scoring.violations = constrainedSEXP != R_NilValue && intFromR(constrainedSEXP) == 1;
        if (options.scoring.violations &&
            (options.scoring.known == nullptr || !options.scoring.known->hasViolations())) {
            throw Rcpp::exception("a run with constraints needs a table that keeps violations",
                                  false);
        }
        RunRecorder recorder(arguments.iterations, controlSEXP, intFromR(logCallsSEXP) == 1,
                             options.scoring.violations);
        options.recorder = &recorder;
        RunState start;
        if (resumeSEXP != R_NilValue) {
            if (TYPEOF(resumeSEXP) != VECSXP || XLENGTH(resumeSEXP) != 2) {
                throw Rcpp::exception("resume must be a list of a state and an allowance", false);
            }
            start = RunState::fromR(VECTOR_ELT(resumeSEXP, 0), arguments.chromosomeLength);
            options.start = &start;
            const double allowance = doubleFromR(VECTOR_ELT(resumeSEXP, 1));
            options.startAllowance =
                !(allowance > 0) ? 0
                : allowance >= arguments.populationSize ? arguments.populationSize
                                                         : static_cast<int>(allowance);
        }
        RunState finalState;
        options.finalState = &finalState;
        std::unique_ptr<RunState> stopped(new RunState());
        options.stoppedState = stopped.get();
        try {
            Rcpp::NumericVector population = arguments.run(options);
            return recorder.result(population, finalState.toR());
        } catch (...) {
            stoppedRunState() = std::move(stopped);
            throw;
        }
    });
    return result;
    END_RCPP
}

// TRUE when `answer` is one number as the R interface's fitness protocol
// takes it (see classifyFitnessAnswer): the refinement and the workers'
// answers are judged by the same rule as the generations'.
extern "C" SEXP tavelo_fitness_answer_is_number(SEXP answer) {
    return Rf_ScalarLogical(classifyFitnessAnswer(answer, true) == FitnessAnswer::Number);
}

// TRUE when `answer` is `rows` numbers as a fitness of the population
// matrix must return them (see isOneNumberPerRow): the refinement's and the
// Hessian's matrices of points are judged by the generations' rule.
extern "C" SEXP tavelo_fitness_answers_fit_rows(SEXP answer, SEXP rows) {
    BEGIN_RCPP
    return Rf_ScalarLogical(isOneNumberPerRow(answer, intFromR(rows)));
    END_RCPP
}

// The state of the run in progress (see currentRunState()), or NULL: for
// the R interface's checkpoints, which it writes from the run's control.
extern "C" SEXP tavelo_current_run_state() {
    BEGIN_RCPP
    return currentRunState();
    END_RCPP
}

// The population of the run in progress (see currentPopulation()), or
// NULL: for a monitor of one argument, which is shown it.
extern "C" SEXP tavelo_current_population() {
    BEGIN_RCPP
    return currentPopulation();
    END_RCPP
}

// The state a failed run of the R interface left (see RunOptions), or
// NULL; it is handed out once.
extern "C" SEXP tavelo_stopped_run_state() {
    BEGIN_RCPP
    std::unique_ptr<RunState> stopped = std::move(stoppedRunState());
    if (!stopped || stopped->populationSize() == 0) return R_NilValue;
    Rcpp::List state(stopped->toR());
    // A run that failed inside a callback goes on from where that callback
    // began: its draws are made again, as the run never stopped would.
    SEXP seed = RandomStream::seedAtFailedCallbackStart();
    if (seed != R_NilValue) state.attr("seed_at_failed_callback") = seed;
    return state;
    END_RCPP
}

// Which callback of the last run raised an R error, and where (see
// CallbackFailure), or NULL.
extern "C" SEXP tavelo_last_callback_failure() {
    BEGIN_RCPP
    return CallbackFailure::asR();
    END_RCPP
}

// TRUE while a run is in progress: the R interface asks before it touches a
// cluster, so that a refused nested run changes nothing of the outer run's.
extern "C" SEXP tavelo_run_in_progress() {
    return Rf_ScalarLogical(RunInProgress::isActive() ? TRUE : FALSE);
}
