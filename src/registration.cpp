/*
 * Runs once, when R loads the package's shared library, and ties the R side's .Call names to the
 * native functions. The table of entry points goes to R first, then lookup is limited to that
 * table, and last the matrix class that exports of known values use is registered with the same
 * library handle.
 */
#include <R_ext/Rdynload.h>

#include "KnownPointsMatrix.h"
#include "entry_points.h"

// The entry points with their numbers of arguments: R refuses a .Call with
// another number instead of passing the native code what is not there.
extern "C" void R_init_tavelo(DllInfo* dll) {
    // The cast to DL_FUNC hides each signature from the compiler, so a count must be changed by
    // hand with its function: tavelo_known_values_restore takes five SEXPs, hence 5. The row of
    // nulls ends the table, as R reads it until a null name.
    static const R_CallMethodDef entryPoints[] = {
        {"tavelo_forecasting_ga", reinterpret_cast<DL_FUNC>(&tavelo_forecasting_ga), 12},
        {"tavelo_forecasting_ga_recorded",
         reinterpret_cast<DL_FUNC>(&tavelo_forecasting_ga_recorded), 14},
        {"tavelo_current_run_state", reinterpret_cast<DL_FUNC>(&tavelo_current_run_state), 0},
        {"tavelo_current_population", reinterpret_cast<DL_FUNC>(&tavelo_current_population), 0},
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
        {"tavelo_generator_instructions",
         reinterpret_cast<DL_FUNC>(&tavelo_generator_instructions), 1},
        {"tavelo_substream_seeds", reinterpret_cast<DL_FUNC>(&tavelo_substream_seeds), 2},
        {"tavelo_known_values", reinterpret_cast<DL_FUNC>(&tavelo_known_values), 4},
        {"tavelo_fitness_answer_is_number",
         reinterpret_cast<DL_FUNC>(&tavelo_fitness_answer_is_number), 1},
        {"tavelo_fitness_answers_fit_rows",
         reinterpret_cast<DL_FUNC>(&tavelo_fitness_answers_fit_rows), 2},
        {"tavelo_native_linear_trend",
         reinterpret_cast<DL_FUNC>(&tavelo_native_linear_trend), 3},
        {"tavelo_known_values_lookup",
         reinterpret_cast<DL_FUNC>(&tavelo_known_values_lookup), 2},
        {"tavelo_known_values_add", reinterpret_cast<DL_FUNC>(&tavelo_known_values_add), 3},
        {nullptr, nullptr, 0}};
    // Only the .Call slot is filled; the null ones are .C, .Fortran and .External.
    R_registerRoutines(dll, nullptr, entryPoints, nullptr, nullptr);
    // With FALSE, a function left out of the table cannot be found by name, even though the
    // library exports it.
    R_useDynamicSymbols(dll, FALSE);
    KnownPointsMatrix::registerClass(dll);
}
