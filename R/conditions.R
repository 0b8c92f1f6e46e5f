# The conditions the package signals. Every error of the package's own is
# of class `tavelo_error`, and code can catch the kinds apart by class:
#   tavelo_error_argument  an argument of the call is wrong;
#   tavelo_error_callback  a callback's answer is refused (what came back
#                          and what was expected);
#   tavelo_error_worker    the workers lack something or the fitness failed
#                          there (the workers stay usable);
#   tavelo_error_cluster   the workers themselves failed;
#   tavelo_error_run_in_progress  a run was started from a callback of
#                          another run;
#   tavelo_error_native    the native library refused what it was given (a
#                          saved run that is damaged, memory that ran out);
#   tavelo_fitness_failed  the fitness's own error inside the refinement,
#                          marked so that the refinement lets it through.
# An R error raised inside a callback keeps its own class; in_callback()
# only says in its message where it was raised.

# Argument errors are conditions of class `tavelo_error_argument`, so code can
# catch them apart from errors of the fitness, and they report the user's own
# call of forecasting_ga(), not the helper that found the fault.
stop_argument <- function(...) {
  stop(structure(class = c("tavelo_error_argument", "tavelo_error", "error", "condition"),
                 list(message = paste0(...), call = user_call())))
}

user_call <- function() {
  for (frame in rev(seq_len(sys.nframe()))) {
    if (identical(sys.function(frame), forecasting_ga)) return(sys.call(frame))
  }
  NULL
}

# A run started from inside a callback of another run (fitness, forecast,
# monitor), refused before anything is touched.
stop_run_in_progress <- function() {
  stop(structure(class = c("tavelo_error_run_in_progress", "tavelo_error", "error",
                           "condition"),
                 list(message = paste("a tavelo run is already in progress; a callback cannot",
                                      "start another run"),
                      call = NULL)))
}

stop_callback <- function(...) {
  stop(callback_refusal(paste0(...)))
}

# The native run refuses a callback's answer with a C++ exception; R gets it
# as an `Rcpp::exception`. The refusals of the R interface, native or not,
# are one condition class, tavelo_error_callback, with sentences that end
# in a full stop.
is_native_refusal <- function(e) {
  inherits(e, "Rcpp::exception") &&
    grepl("^the (fitness|forecast) function (returned|must return)", conditionMessage(e))
}

callback_refusal <- function(message) {
  if (!grepl("[.]$", message)) message <- paste0(message, ".")
  structure(class = c("tavelo_error_callback", "tavelo_error", "error", "condition"),
            list(message = message, call = NULL))
}

# An R error raised inside a callback, kept as it is (class, fields) but for
# its message, which now says which callback failed, in which generation and
# for which chromosome; `where` is what the run recorded of the failure
# (NULL when no callback failed). The package's own refusals already say
# so, and are left alone.
in_callback <- function(e, where, offset = 0L, whole_population = FALSE) {
  own <- c("tavelo_error_argument", "tavelo_error_callback", "tavelo_error_worker",
           "tavelo_error_cluster", "Rcpp::exception")
  if (is_native_refusal(e)) return(callback_refusal(conditionMessage(e)))
  if (inherits(e, "Rcpp::exception") && !inherits(e, "tavelo_error")) {
    class(e) <- c("tavelo_error_native", "tavelo_error", class(e))
  }
  if (is.null(where) || inherits(e, own)) return(e)
  generation <- offset + where$generation
  # The constraints are called inside the fitness callback of the
  # generations and the refinement; their own errors say so.
  failed <- if (isTRUE(e$tavelo_constraints_failed)) "constraints" else "fitness"
  e$tavelo_constraints_failed <- NULL
  place <- switch(where$callback,
    fitness = if (is.na(where$chromosome)) {
      paste0("the ", failed, " function failed in generation ", generation, " (scoring the ",
             "population matrix)")
    } else {
      paste0("the ", failed, " function failed for chromosome ", where$chromosome,
             " of generation ", generation)
    },
    forecast = paste0("the forecast function failed in generation ", generation),
    refinement = paste0("the ", failed, " function failed during the refinement"),
    monitor = paste0("the monitor failed after generation ", generation))
  missing_name <- regmatches(conditionMessage(e),
                             regexec("could not find function \"([^\"]+)\"|object '([^']+)' not found",
                                     conditionMessage(e)))[[1]]
  if (length(missing_name) > 0) {
    name <- missing_name[nzchar(missing_name)][2]
    # Above all after a saved run is read in a fresh session: its functions
    # come back without the session's other objects.
    e$message <- paste0(conditionMessage(e), " (`", name, "` is not defined where the ",
                        failed, " function runs: define it or attach its package before ",
                        "continuing, give the function again with ",
                        "continue_run(x, ", failed, " = ), or for workers name it in ",
                        "`export` or `packages`)")
  }
  looks_like_a_matrix_fitness <- grepl("dimension|matrix|array", conditionMessage(e))
  hint <- if (failed == "fitness" && where$callback == "fitness" && generation == 0 && identical(where$chromosome, 1L) &&
              !whole_population && looks_like_a_matrix_fitness) {
    " (it is called with one chromosome, a vector; a fitness of the population matrix needs `vectorized = TRUE`)"
  }
  e$message <- paste0(place, hint, ": ", conditionMessage(e))
  e$callback <- if (failed == "constraints") "constraints" else where$callback
  e$generation <- generation
  e$chromosome <- where$chromosome
  e
}

# Whether the workers themselves failed during the run (each run resets it):
# workers that failed are not asked to forget the run.
cluster_fault <- new.env(parent = emptyenv())
cluster_fault$happened <- FALSE

stop_cluster_fault <- function(...) {
  cluster_fault$happened <- TRUE
  stop(structure(class = c("tavelo_error_cluster", "tavelo_error", "error", "condition"),
                 list(message = paste0(...), call = NULL)))
}

# What the workers lack or the fitness got wrong there: the workers stay
# usable, so this is not a fault of the cluster.
stop_worker_error <- function(...) {
  stop(structure(class = c("tavelo_error_worker", "tavelo_error", "error", "condition"),
                 list(message = paste0(...), call = NULL)))
}

# The fitness's own error, marked so that the refinement's handlers, which
# take L-BFGS-B giving up as the end of a pass, let it through.
as_fitness_failure <- function(value) {
  withCallingHandlers(value, error = function(e) {
    stop(structure(class = c("tavelo_fitness_failed", "error", "condition"),
                   list(message = conditionMessage(e), call = NULL, original = e)))
  })
}
