#include "no_fused_multiply_add.h"

#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include <algorithm>
#include <limits>
#include <memory>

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
#include "KnownValues.h"
#include "LEcuyerSubstreams.h"
#include "RunState.h"

namespace {

// Marks the call as the one run in progress. The registry of chromosomes is
// process-wide, so a run started from inside a callback of another run would
// free the outer run's chromosomes: such a call is refused. Constructed right
// after the random-number scope has loaded the generator state.
class RunInProgress {
public:
    static bool isActive() { return active; }

    RunInProgress() {
        if (active) {
            throw Rcpp::exception(
                "a tavelo run is already in progress; a callback cannot start another run", false);
        }
        RandomStream::startRun();
        CallbackFailure::clear();
        active = true;
    }
    ~RunInProgress() { active = false; }

private:
    static bool active;
};

bool RunInProgress::active = false;

// Where a failed run of the R interface leaves its state until the R side
// takes it.
std::unique_ptr<RunState>& stoppedRunState() {
    static std::unique_ptr<RunState> state;
    return state;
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

// The table behind an R handle from tavelo_known_values(), for points of
// `genes` genes.
KnownValues* knownValuesTable(SEXP handle, int genes) {
    if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrAddr(handle) == nullptr) {
        throw Rcpp::exception("knownValues must be a table made by tavelo_known_values", false);
    }
    KnownValues* table = Rcpp::XPtr<KnownValues>(handle).get();
    if (table->getGenes() != genes) {
        throw Rcpp::exception("knownValues holds points of another number of genes", false);
    }
    return table;
}

// Runs `body`, then brings `.Random.seed` and R's library up to the draws
// made since the last callback, on the way out of a failed run too: the
// random-number scope's final save must find them there.
template <typename Body>
Rcpp::RObject settlingRandomStream(Body body) {
    Rcpp::RObject result;
    try {
        result = body();
    } catch (...) {
        RandomStream::finishRunAfterFailure();
        throw;
    }
    RandomStream::finishRun();
    return result;
}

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
    result = settlingRandomStream([&]() -> Rcpp::RObject {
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
// and the callback counts. `monitor` is NULL or a function called after every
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
// tavelo_stopped_run_state(). `integerGenes` is NULL or the (1-based)
// genes that are whole numbers; with `constrained` TRUE the fitness answers
// a fitness and a violation per chromosome and the run ranks by the
// feasibility rules (see ScoringRules and Population); its table of known
// values must keep violations.
extern "C" SEXP tavelo_forecasting_ga_recorded(
    SEXP fitnessFunctionSEXP, SEXP chromosomeLengthSEXP, SEXP maxValuesSEXP,
    SEXP minValuesSEXP, SEXP crossoverProbSEXP, SEXP mutationProbSEXP, SEXP forecastProbSEXP,
    SEXP elitismSEXP, SEXP populationSizeSEXP, SEXP iterationsSEXP,
    SEXP forecastParameterSEXP, SEXP forecastFunctionSEXP, SEXP monitorSEXP,
    SEXP scoreWholePopulationSEXP, SEXP suggestionsSEXP, SEXP forecastCheckerSEXP,
    SEXP knownValuesSEXP, SEXP logCallsSEXP, SEXP forecastOperatorSEXP, SEXP resumeSEXP,
    SEXP integerGenesSEXP, SEXP constrainedSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    RunInProgress run;
    stoppedRunState().reset();
    result = settlingRandomStream([&]() -> Rcpp::RObject {
        RunOptions options;
        options.scoring.wholePopulation = intFromR(scoreWholePopulationSEXP) == 1;
        options.scoring.describeRefusals = true;
        options.deleteUnreachable = true;
        functionFromR(forecastCheckerSEXP);
        const int forecastOperator = intFromR(forecastOperatorSEXP);
        ForecastIntake intake(forecastOperator == 1   ? ForecastIntake::Operator::Identity
                              : forecastOperator == 2 ? ForecastIntake::Operator::LinearTrend
                                                      : ForecastIntake::Operator::RFunction,
                              forecastCheckerSEXP);
        options.forecastIntake = &intake;
        if (monitorSEXP != R_NilValue) functionFromR(monitorSEXP);
        RunArguments arguments(fitnessFunctionSEXP, chromosomeLengthSEXP, maxValuesSEXP,
                               minValuesSEXP, crossoverProbSEXP, mutationProbSEXP, forecastProbSEXP,
                               elitismSEXP, populationSizeSEXP, iterationsSEXP,
                               forecastParameterSEXP, forecastFunctionSEXP);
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
        options.scoring.violations = intFromR(constrainedSEXP) == 1;
        if (options.scoring.violations &&
            (options.scoring.known == nullptr || !options.scoring.known->hasViolations())) {
            throw Rcpp::exception("a run with constraints needs a table that keeps violations",
                                  false);
        }
        RunRecorder recorder(arguments.iterations, monitorSEXP, intFromR(logCallsSEXP) == 1,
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

// The state of the run in progress (see currentRunState()), or NULL: for
// the R interface's checkpoints, which it writes from the run's control.
extern "C" SEXP tavelo_current_run_state() {
    BEGIN_RCPP
    return currentRunState();
    END_RCPP
}

// The state a failed run of the R interface left (see RunOptions), or
// NULL; it is handed out once.
extern "C" SEXP tavelo_stopped_run_state() {
    BEGIN_RCPP
    std::unique_ptr<RunState> stopped = std::move(stoppedRunState());
    if (!stopped || stopped->populationSize() == 0) return R_NilValue;
    return stopped->toR();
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

// The number of chromosomes the registry holds: 0 between runs, whatever
// way the last one ended. For the package's tests.
extern "C" SEXP tavelo_registered_chromosomes() {
    return Rf_ScalarReal(static_cast<double>(Chromosome::chromosomesEverCreated.size()));
}

// For the package's tests: `n` uniform numbers drawn as a run draws them,
// with `callback` (NULL or an R function of no arguments) called after every
// `every` draws, as a run calls its fitness function. Returns the draws and,
// for each, whether the package's own generator made it.
extern "C" SEXP tavelo_draw_uniforms(SEXP nSEXP, SEXP everySEXP, SEXP callbackSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    RunInProgress run;
    result = settlingRandomStream([&]() -> Rcpp::RObject {
        const int n = intFromR(nSEXP);
        const int every = intFromR(everySEXP);
        if (n == NA_INTEGER || n < 0 || every == NA_INTEGER || every < 1) {
            throw Rcpp::exception("n must be at least 0 and every at least 1", false);
        }
        Rcpp::NumericVector draws(n);
        Rcpp::LogicalVector own(n);
        std::unique_ptr<RFunctionCall> callback;
        if (callbackSEXP != R_NilValue) {
            callback.reset(new RFunctionCall(functionFromR(callbackSEXP), 0));
        }
        for (int i = 0; i < n; ++i) {
            if (callback && i > 0 && i % every == 0) callback->invoke();
            own[i] = RandomStream::usesOwnGenerator();
            draws[i] = RandomStream::uniform();
        }
        return Rcpp::List::create(Rcpp::Named("draws") = draws, Rcpp::Named("own") = own);
    });
    return result;
    END_RCPP
}

// For the package's tests: the native linear trend of a father line given
// as a matrix (one row per chromosome, oldest first, the best last), with
// the draws a run would make, to hold it to forecast_linear_trend().
extern "C" SEXP tavelo_native_linear_trend(SEXP ancestrySEXP, SEXP stepsSEXP,
                                           SEXP probabilitySEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    RunInProgress run;
    result = settlingRandomStream([&]() -> Rcpp::RObject {
        if (TYPEOF(ancestrySEXP) != REALSXP || !Rf_isMatrix(ancestrySEXP) ||
            Rf_nrows(ancestrySEXP) < 1) {
            throw Rcpp::exception("ancestry must be a double matrix with a row", false);
        }
        const int rows = Rf_nrows(ancestrySEXP);
        const int genes = Rf_ncols(ancestrySEXP);
        const double* cells = REAL(ancestrySEXP);
        struct Cleanup {
            ~Cleanup() { Chromosome::deleteRegistered(); }
        } cleanup;
        Chromosome* father = nullptr;
        for (int i = 0; i < rows; ++i) {
            Chromosome* c = new (genes) Chromosome(genes);
            for (int j = 0; j < genes; ++j) c->setGene(j, cells[i + static_cast<R_xlen_t>(rows) * j]);
            c->setFather(father);
            father = c;
        }
        Rcpp::NumericVector out(RSafe::allocateDoubles(genes));
        ForecastIntake::linearTrend(father, intFromR(stepsSEXP), doubleFromR(probabilitySEXP),
                                    out.begin());
        return out;
    });
    return result;
    END_RCPP
}

// The L'Ecuyer-CMRG seeds of `count` consecutive substreams, the first
// being `seed` itself (a `.Random.seed` of that kind, seven integers), each
// next one what parallel::nextRNGSubStream() makes of the one before: the
// seeds that the rows of one scoring pass on workers draw from. Allocates
// only R vectors, so an R error (no memory) leaves nothing behind.
extern "C" SEXP tavelo_substream_seeds(SEXP seedSEXP, SEXP countSEXP) {
    if (TYPEOF(seedSEXP) != INTSXP || XLENGTH(seedSEXP) != 7 || INTEGER(seedSEXP)[0] % 100 != 7 ||
        TYPEOF(countSEXP) != INTSXP || XLENGTH(countSEXP) != 1 ||
        INTEGER(countSEXP)[0] == NA_INTEGER || INTEGER(countSEXP)[0] < 0) {
        Rf_error("tavelo_substream_seeds needs a L'Ecuyer-CMRG seed and a count of at least 0");
    }
    const int count = INTEGER(countSEXP)[0];
    const int kind = INTEGER(seedSEXP)[0];
    std::uint32_t state[6];
    for (int k = 0; k < 6; ++k) state[k] = static_cast<std::uint32_t>(INTEGER(seedSEXP)[k + 1]);
    SEXP seeds = PROTECT(Rf_allocVector(VECSXP, count));
    for (int i = 0; i < count; ++i) {
        if (i > 0) LEcuyerSubstreams::advance(state);
        SEXP seed = Rf_allocVector(INTSXP, 7);
        SET_VECTOR_ELT(seeds, i, seed);
        INTEGER(seed)[0] = kind;
        for (int k = 0; k < 6; ++k) INTEGER(seed)[k + 1] = static_cast<int>(state[k]);
    }
    UNPROTECT(1);
    return seeds;
}

// A new, empty table of scored points of `genes` genes that may take
// `memory` bytes, for one search of the R interface: its epochs share it, so
// a point scored in one is not scored again in the next (or, with
// `averaging`, a noisy fitness's values at a point are averaged across
// them). R frees it when the handle is collected.
extern "C" SEXP tavelo_known_values(SEXP genesSEXP, SEXP memorySEXP, SEXP averagingSEXP,
                                    SEXP violationsSEXP) {
    BEGIN_RCPP
    const int genes = intFromR(genesSEXP);
    const double memory = doubleFromR(memorySEXP);
    const bool averaging = intFromR(averagingSEXP) == 1;
    const bool violations = intFromR(violationsSEXP) == 1;
    if (genes == NA_INTEGER || genes < 0 || !(memory >= 0)) {
        throw Rcpp::exception("genes must be at least 0 and memory a number of bytes", false);
    }
    const double most = static_cast<double>(std::numeric_limits<std::size_t>::max() / 2);
    std::unique_ptr<KnownValues> table(
        new KnownValues(genes, static_cast<std::size_t>(std::min(memory, most)), averaging,
                        violations));
    Rcpp::XPtr<KnownValues> handle(table.get(), true);
    table.release();
    return handle;
    END_RCPP
}

// Tells the table the value of a point scored outside a run (the
// refinement's best, the points of an earlier search), so that the next
// epoch does not score it again; a table that averages adds it to the
// values it has.
extern "C" SEXP tavelo_known_values_add(SEXP handleSEXP, SEXP genesSEXP, SEXP valueSEXP) {
    BEGIN_RCPP
    Rcpp::NumericVector genes = numericVectorFromR(genesSEXP);
    KnownValues* table = knownValuesTable(handleSEXP, static_cast<int>(genes.size()));
    const double value = doubleFromR(valueSEXP);
    table->makeRoomFor(1);
    int entry = table->find(genes.begin());
    if (entry == KnownValues::none) entry = table->add(genes.begin());
    if (table->averages() && table->knowsValue(entry)) {
        table->addObservation(entry, value);
    } else {
        table->setValue(entry, value);
    }
    return R_NilValue;
    END_RCPP
}

// TRUE when `answer` is one number as the R interface's fitness protocol
// takes it (see classifyFitnessAnswer): the refinement and the workers'
// answers are judged by the same rule as the generations'.
extern "C" SEXP tavelo_fitness_answer_is_number(SEXP answer) {
    return Rf_ScalarLogical(classifyFitnessAnswer(answer, true) == FitnessAnswer::Number);
}

// The value known at a point and the number of values behind it, or NULL
// when the table does not know the point.
extern "C" SEXP tavelo_known_values_lookup(SEXP handleSEXP, SEXP genesSEXP) {
    BEGIN_RCPP
    Rcpp::NumericVector genes = numericVectorFromR(genesSEXP);
    KnownValues* table = knownValuesTable(handleSEXP, static_cast<int>(genes.size()));
    const int entry = table->find(genes.begin());
    if (entry == KnownValues::none || !table->knowsValue(entry)) return R_NilValue;
    return Rcpp::NumericVector::create(table->value(entry), table->count(entry));
    END_RCPP
}

// The points of the table that have values, in the order they were
// added, as list(points = matrix, values, counts, violations): a saved
// search takes its table along, and tavelo_known_values_restore() puts it
// back.
extern "C" SEXP tavelo_known_values_export(SEXP handleSEXP) {
    BEGIN_RCPP
    if (TYPEOF(handleSEXP) != EXTPTRSXP || R_ExternalPtrAddr(handleSEXP) == nullptr) {
        throw Rcpp::exception("knownValues must be a table made by tavelo_known_values", false);
    }
    const KnownValues* table = Rcpp::XPtr<KnownValues>(handleSEXP).get();
    std::vector<int> kept;
    for (std::size_t entry = 0; entry < table->size(); ++entry) {
        if (table->knowsValue(static_cast<int>(entry))) kept.push_back(static_cast<int>(entry));
    }
    const int rows = static_cast<int>(kept.size());
    const int genes = table->getGenes();
    Rcpp::NumericMatrix points(RSafe::allocateDoubleMatrix(rows, genes));
    Rcpp::NumericVector values(RSafe::allocateDoubles(rows));
    Rcpp::NumericVector counts(RSafe::allocateDoubles(rows));
    Rcpp::NumericVector violations(RSafe::allocateDoubles(rows));
    for (int i = 0; i < rows; ++i) {
        const double* point = table->genesOf(kept[i]);
        for (int j = 0; j < genes; ++j) points[i + static_cast<R_xlen_t>(rows) * j] = point[j];
        values[i] = table->value(kept[i]);
        counts[i] = table->count(kept[i]);
        violations[i] = table->violation(kept[i]);
    }
    return Rcpp::List::create(Rcpp::Named("points") = points, Rcpp::Named("values") = values,
                              Rcpp::Named("counts") = counts,
                              Rcpp::Named("violations") = violations);
    END_RCPP
}

// Puts the rows of an export of tavelo_known_values_export() back into an
// empty table, in their order, so that the table knows what the saved one
// knew (values and counts alike) and forgets at the same moment.
extern "C" SEXP tavelo_known_values_restore(SEXP handleSEXP, SEXP pointsSEXP, SEXP valuesSEXP,
                                            SEXP countsSEXP, SEXP violationsSEXP) {
    BEGIN_RCPP
    if (TYPEOF(pointsSEXP) != REALSXP || !Rf_isMatrix(pointsSEXP) ||
        TYPEOF(valuesSEXP) != REALSXP || TYPEOF(countsSEXP) != REALSXP ||
        TYPEOF(violationsSEXP) != REALSXP || XLENGTH(valuesSEXP) != Rf_nrows(pointsSEXP) ||
        XLENGTH(countsSEXP) != Rf_nrows(pointsSEXP) ||
        XLENGTH(violationsSEXP) != Rf_nrows(pointsSEXP)) {
        throw Rcpp::exception("the saved table of known values is damaged", false);
    }
    KnownValues* table = knownValuesTable(handleSEXP, Rf_ncols(pointsSEXP));
    if (table->size() != 0) throw Rcpp::exception("the table must be empty", false);
    const int rows = Rf_nrows(pointsSEXP);
    const int genes = Rf_ncols(pointsSEXP);
    std::vector<double> point(static_cast<std::size_t>(genes));
    table->makeRoomFor(rows);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < genes; ++j) point[j] = REAL(pointsSEXP)[i + static_cast<R_xlen_t>(rows) * j];
        int entry = table->find(point.data());
        if (entry == KnownValues::none) entry = table->add(point.data());
        const double count = REAL(countsSEXP)[i];
        table->restoreValue(entry, REAL(valuesSEXP)[i], count >= 1 ? count : 1);
        table->setViolation(entry, REAL(violationsSEXP)[i]);
    }
    return R_NilValue;
    END_RCPP
}

// The entry points with their numbers of arguments: R refuses a .Call with
// another number instead of passing the native code what is not there.
extern "C" void R_init_tavelo(DllInfo* dll) {
    static const R_CallMethodDef entryPoints[] = {
        {"tavelo_forecasting_ga", reinterpret_cast<DL_FUNC>(&tavelo_forecasting_ga), 12},
        {"tavelo_forecasting_ga_recorded",
         reinterpret_cast<DL_FUNC>(&tavelo_forecasting_ga_recorded), 22},
        {"tavelo_current_run_state", reinterpret_cast<DL_FUNC>(&tavelo_current_run_state), 0},
        {"tavelo_stopped_run_state", reinterpret_cast<DL_FUNC>(&tavelo_stopped_run_state), 0},
        {"tavelo_known_values_export",
         reinterpret_cast<DL_FUNC>(&tavelo_known_values_export), 1},
        {"tavelo_known_values_restore",
         reinterpret_cast<DL_FUNC>(&tavelo_known_values_restore), 5},
        {"tavelo_run_in_progress", reinterpret_cast<DL_FUNC>(&tavelo_run_in_progress), 0},
        {"tavelo_last_callback_failure",
         reinterpret_cast<DL_FUNC>(&tavelo_last_callback_failure), 0},
        {"tavelo_registered_chromosomes",
         reinterpret_cast<DL_FUNC>(&tavelo_registered_chromosomes), 0},
        {"tavelo_draw_uniforms", reinterpret_cast<DL_FUNC>(&tavelo_draw_uniforms), 3},
        {"tavelo_substream_seeds", reinterpret_cast<DL_FUNC>(&tavelo_substream_seeds), 2},
        {"tavelo_known_values", reinterpret_cast<DL_FUNC>(&tavelo_known_values), 4},
        {"tavelo_fitness_answer_is_number",
         reinterpret_cast<DL_FUNC>(&tavelo_fitness_answer_is_number), 1},
        {"tavelo_native_linear_trend",
         reinterpret_cast<DL_FUNC>(&tavelo_native_linear_trend), 3},
        {"tavelo_known_values_lookup",
         reinterpret_cast<DL_FUNC>(&tavelo_known_values_lookup), 2},
        {"tavelo_known_values_add", reinterpret_cast<DL_FUNC>(&tavelo_known_values_add), 3},
        {nullptr, nullptr, 0}};
    R_registerRoutines(dll, nullptr, entryPoints, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
