#ifndef TAVELO_ENTRY_POINTS_H
#define TAVELO_ENTRY_POINTS_H

#include <Rinternals.h>

// The package's .Call entry points, for the registration table. Each file
// that defines some says who calls them: tavelo_forecasting_ga.cpp the run
// doors (the documented one and the R interface's), tavelo_known_values.cpp
// the R interface's tables of scored points, tavelo_substream_seeds.cpp the
// workers' random streams, tavelo_test_hooks.cpp the package's tests.

extern "C" {
SEXP tavelo_forecasting_ga(SEXP fitnessFunctionSEXP, SEXP chromosomeLengthSEXP, SEXP maxValuesSEXP,
                           SEXP minValuesSEXP, SEXP crossoverProbSEXP, SEXP mutationProbSEXP,
                           SEXP forecastProbSEXP, SEXP elitismSEXP, SEXP populationSizeSEXP,
                           SEXP iterationsSEXP, SEXP forecastParameterSEXP,
                           SEXP forecastFunctionSEXP);
SEXP tavelo_forecasting_ga_recorded(SEXP fitnessFunctionSEXP, SEXP settingsSEXP,
                                    SEXP minValuesSEXP, SEXP maxValuesSEXP, SEXP iterationsSEXP,
                                    SEXP forecastFunctionSEXP, SEXP controlSEXP,
                                    SEXP scoreWholePopulationSEXP, SEXP suggestionsSEXP,
                                    SEXP forecastCheckerSEXP, SEXP knownValuesSEXP,
                                    SEXP logCallsSEXP, SEXP forecastOperatorSEXP,
                                    SEXP resumeSEXP);
SEXP tavelo_fitness_answer_is_number(SEXP answer);
SEXP tavelo_fitness_answers_fit_rows(SEXP answer, SEXP rows);
SEXP tavelo_current_run_state();
SEXP tavelo_current_population();
SEXP tavelo_stopped_run_state();
SEXP tavelo_last_callback_failure();
SEXP tavelo_run_in_progress();
SEXP tavelo_known_values(SEXP genesSEXP, SEXP memorySEXP, SEXP averagingSEXP, SEXP violationsSEXP);
SEXP tavelo_known_values_add(SEXP handleSEXP, SEXP genesSEXP, SEXP valueSEXP);
SEXP tavelo_known_values_lookup(SEXP handleSEXP, SEXP genesSEXP);
SEXP tavelo_known_values_export(SEXP handleSEXP);
SEXP tavelo_known_values_restore(SEXP handleSEXP, SEXP pointsSEXP, SEXP valuesSEXP, SEXP countsSEXP,
                                 SEXP violationsSEXP);
SEXP tavelo_substream_seeds(SEXP seedSEXP, SEXP countSEXP);
SEXP tavelo_registered_chromosomes();
SEXP tavelo_draw_uniforms(SEXP nSEXP, SEXP everySEXP, SEXP callbackSEXP);
SEXP tavelo_generator_instructions(SEXP whichSEXP);
SEXP tavelo_native_linear_trend(SEXP ancestrySEXP, SEXP stepsSEXP, SEXP probabilitySEXP);
}

#endif
