# Ask and tell: the search of forecasting_ga(), scored by the caller.
#
# The optimiser is a saved search (see run_state.R) and the values told for
# the points it asked last. ask() continues the search with a fitness that
# answers from the told values; the first points it has no value for stop
# the search there, and are the points asked (a whole scoring pass at a
# time, or a gradient's points in the refinement). tell() gives their
# values, and the next ask() goes on from the stopped state, where the same
# points now have values. The search is the same algorithm as
# forecasting_ga()'s, and with the same values, the same run.
#
# Only the last batch told is kept: the search it was asked for answers
# those points again when it goes on, and every point answered before is in
# the saved search's own tables (the scored points, the refinement's), so a
# round costs the batch's keys, not all the values told so far.

#' Ask and tell: an optimiser scored outside R
#'
#' `forecasting_optimizer()` makes an optimiser for [forecasting_ga()]'s
#' search whose points you score yourself: in array jobs of a batch
#' scheduler, an external simulator or a laboratory. `ask()` returns the
#' points to score next, `tell()` takes their values and returns the
#' optimiser moved on, and `finish()` returns the result of the search so
#' far as [forecasting_ga()] would. The optimiser is a plain R object:
#' [saveRDS()] it between the steps.
#'
#' The optimiser draws from its own copy of the random state, taken when it
#' is made (from `seed`, or from the session's state then), so `ask()` and
#' `tell()` leave `.Random.seed` alone, and the same seed with the same told
#' values gives the same asks. With a deterministic fitness and
#' `refine = FALSE`, a loop of `ask()` and `tell()` until `ask()` has nothing
#' more to ask gives exactly the run `forecasting_ga()` makes after
#' `set.seed()` with the same seed.
#'
#' A generation asks for the points of its population that have no value
#' yet, all at once (a point met before is not asked again); the refinement
#' at the end of a round asks one point at a time. Each `ask()` sets the
#' search up again from its saved state, which costs about a millisecond:
#' little beside a fitness that takes seconds, but much more than a trivial
#' fitness scored by [forecasting_ga()].
#'
#' @param lower,upper The bounds, as in [forecasting_ga()].
#' @param ... Settings of [forecasting_ga()] (`population_size`,
#'   `max_calls`, `generations`, `refine`, `maximize`, `integer`, ...).
#'   These are not taken: `r listed_names(caller_scored_refusals)`. With `noisy = TRUE`
#'   every generation asks for its whole population, a point as often as the
#'   population holds it (each value told is one observation, averaged with
#'   the point's others), and the refinement is off unless `refine = TRUE`.
#' @param seed `NULL` to take the session's random state as it is now, or a
#'   number for [set.seed()].
#' @param opt An optimiser from `forecasting_optimizer()` or `tell()`.
#' @param values The fitness of every point `ask()` returned, in its order
#'   (or named by its row names); `NA` for a point that could not be scored,
#'   which then ranks last.
#' @return `forecasting_optimizer()` and `tell()`: an optimiser (class
#'   `forecasting_optimizer`). `ask()`: a matrix with one point per row, a
#'   column per gene and row names that identify the points; no rows when the
#'   search has ended. `finish()`: a `forecasting_ga` result.
#' @examples
#' sphere <- function(x) sum((x - 1)^2)
#' opt <- forecasting_optimizer(lower = rep(-5, 2), upper = rep(5, 2),
#'                              generations = 20, seed = 1)
#' repeat {
#'   points <- ask(opt)
#'   if (nrow(points) == 0) break
#'   # Score the points anywhere: here, in this session.
#'   opt <- tell(opt, apply(points, 1, sphere))
#' }
#' finish(opt)$solution
#'
#' \dontrun{
#' # With a batch scheduler: one array job per point, the optimiser saved
#' # between the rounds (batchtools shown; any scheduler works alike).
#' library(batchtools)
#' registry <- makeRegistry("tavelo-jobs")
#' opt <- readRDS("opt.rds")
#' points <- ask(opt)
#' batchMap(function(i, points) simulate(points[i, ]), i = seq_len(nrow(points)),
#'          more.args = list(points = points))
#' submitJobs(resources = list(walltime = 3600))
#' waitForJobs()
#' values <- unlist(reduceResultsList())
#' saveRDS(tell(opt, values), "opt.rds")
#' }
#' @export
forecasting_optimizer <- function(lower, upper, ..., seed = NULL) {
  settings <- list(...)
  refused <- intersect(names(settings), caller_scored_refusals)
  if (length(refused) > 0) {
    stop_argument("`", refused[1], "` is not taken by forecasting_optimizer(): the caller ",
                  "scores the points.")
  }
  unnamed <- names(settings) %||% rep("", length(settings))
  if (any(unnamed == "")) {
    stop_argument("every setting given to forecasting_optimizer() must be named; the ",
                  "unnamed one is number ", which(unnamed == "")[1], ".")
  }
  unknown <- setdiff(names(settings), names(formals(forecasting_ga)))
  if (length(unknown) > 0) {
    hint <- setting_hint(unknown[1])
    stop_argument("`", unknown[1], "` is not a setting of forecasting_ga()",
                  if (!is.null(hint)) paste0("; ", hint) else ".")
  }
  seed <- check_seed(seed)
  validated <- do.call(checked_run,
                       c(list(fitness = function(x) NA_real_, lower = lower, upper = upper,
                              vectorized = TRUE, progress = FALSE),
                         settings[setdiff(names(settings), "progress")]),
                       quote = TRUE)
  validated$arguments$call <- match.call()
  random_seed <- keeping_random_state({
    if (!is.null(seed)) set.seed(seed)
    if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) set.seed(NULL)
    get(".Random.seed", envir = globalenv(), inherits = FALSE)
  })
  structure(list(arguments = validated$arguments, suggestions = validated$suggestions,
                 warm = validated$warm, random_seed = random_seed, search = NULL,
                 told = list(keys = character(0), values = numeric(0)), asks = 0L,
                 step = new.env(parent = emptyenv())),
            class = "forecasting_optimizer")
}

#' @rdname forecasting_optimizer
#' @export
ask <- function(opt) {
  check_optimizer(opt)
  step <- next_step(opt)
  step$points
}

#' @rdname forecasting_optimizer
#' @export
tell <- function(opt, values) {
  check_optimizer(opt)
  step <- next_step(opt)
  points <- step$points
  if (nrow(points) == 0) {
    stop_argument("the search has ended and asks for nothing; finish() gives its result.")
  }
  values <- told_values(values, points)
  # A noisy score is an observation of one ask: it answers that ask once.
  opt$told <- list(keys = point_keys(points), values = values, answered = FALSE)
  opt$search <- step$search
  opt$asks <- opt$asks + nrow(points)
  opt$step <- new.env(parent = emptyenv())
  opt
}

#' @rdname forecasting_optimizer
#' @export
finish <- function(opt) {
  check_optimizer(opt)
  step <- next_step(opt)
  if (!is.null(step$result)) return(step$result)
  if (is.null(opt$search)) {
    stop_argument("nothing has been told yet, so there is no search to finish; tell() the ",
                  "values of the points ask() gives first.")
  }
  # The search as it stands: its generations end with the last one scored,
  # and nothing more is asked (the points asked last and not told rank
  # last).
  saved <- opt$search
  native <- saved$epoch$native
  arguments <- opt$arguments
  arguments$settings$generations <- saved$epoch$forecasts_before + native$generation
  arguments$settings$refine <- FALSE
  arguments$settings["max_calls"] <- list(NULL)
  run_with_told_values(opt, arguments, saved, untold = NA_real_)$result
}

check_optimizer <- function(opt) {
  if (!inherits(opt, "forecasting_optimizer")) {
    stop_argument("`opt` must be an optimiser from forecasting_optimizer() or tell(), not ",
                  describe_value(opt), ".")
  }
}

# What comes after the optimiser's state: the points to ask and the search
# stopped there, or the search's result when it has ended. Worked out once
# per state and kept with it.
next_step <- function(opt) {
  if (!is.null(opt$step$points)) return(as.list(opt$step))
  outcome <- run_with_told_values(opt, opt$arguments, opt$search)
  gene_names <- names(opt$arguments$lower) %||% names(opt$arguments$upper) %||%
    paste0("x", seq_along(opt$arguments$lower))
  points <- outcome$points %||% matrix(numeric(0), 0, length(gene_names))
  dimnames(points) <- list(if (nrow(points) > 0) {
    paste0("p", opt$asks + seq_len(nrow(points)))
  }, gene_names)
  opt$step$points <- points
  opt$step$search <- outcome$search
  opt$step$result <- outcome$result
  as.list(opt$step)
}

# Runs the search from `saved` (NULL for its start) with a fitness that
# answers from the told values, in the optimiser's random stream. Returns
# the points it stopped at with the state it stopped in, or its result.
# With `untold`, a point without a value gets that value instead.
run_with_told_values <- function(opt, arguments, saved, untold = NULL) {
  told <- opt$told
  noisy <- isTRUE(arguments$settings$noisy)
  arguments$fitness <- function(x) {
    # Told values are in the fitness's own sign; the search negates a
    # maximised one itself.
    if (noisy) {
      # The told batch answers the call it was asked in, made again, row
      # for row; any other call asks.
      if (!isTRUE(told$answered) && identical(point_keys(x), told$keys)) {
        told$answered <<- TRUE
        return(told$values)
      }
      if (!is.null(untold)) return(rep(untold, nrow(x)))
      stop(structure(class = c("tavelo_ask", "condition"),
                     list(message = "points to ask", call = NULL, points = x)))
    }
    found <- match(point_keys(x), told$keys)
    values <- told$values[found]
    asked <- is.na(found)
    if (any(asked) && is.null(untold)) {
      stop(structure(class = c("tavelo_ask", "condition"),
                     list(message = "points to ask", call = NULL,
                          points = x[asked, , drop = FALSE])))
    }
    values[asked] <- untold
    values
  }
  arguments$settings$vectorized <- TRUE
  arguments$settings$progress <- FALSE
  # A noisy answer is not confirmed by fresh calls: each would be an ask of
  # its own, and a search taken up again would make them again.
  arguments$settings$confirm <- FALSE
  # Marks the saved runs it leaves, so that continue_run() asks for a
  # fitness R can call instead of this one.
  arguments$scored_by_caller <- TRUE
  # The search stops at every batch to ask by ending as a failed run does;
  # the run a user's own failure left for last_run() must stay there.
  previous <- stopped_runs$last
  on.exit(stopped_runs$last <- previous, add = TRUE)
  keeping_random_state({
    if (is.null(saved)) assign(".Random.seed", opt$random_seed, envir = globalenv())
    outcome <- tryCatch(
      list(result = execute_run(arguments, NULL, globalenv(), proc.time()[["elapsed"]],
                                suggestions = if (is.null(saved)) opt$suggestions,
                                warm = if (is.null(saved)) opt$warm, resume = saved)),
      tavelo_ask = function(asked) {
        stopped <- stopped_runs$last
        list(points = if (noisy) asked$points else unique(asked$points),
             search = stopped$search)
      })
  })
  outcome
}

# The told values as numbers in the order of the asked points: unnamed, in
# that order, or named as ask() named the points (in any order). Names that
# are not those of the points asked (another batch's, misspelt) are refused
# rather than read by position.
told_values <- function(values, points) {
  if (!is.null(names(values))) {
    asked <- rownames(points)
    if (!setequal(names(values), asked) || anyDuplicated(names(values)) ||
        length(values) != length(asked)) {
      wrong <- setdiff(names(values), asked)
      stop_argument("`values` is named, but its names are not those of the points asked (",
                    paste(utils::head(asked, 3), collapse = ", "),
                    if (length(asked) > 3) ", ...", ")",
                    if (length(wrong) > 0) paste0("; `", wrong[1], "` is not one of them"),
                    "; name the values as ask() named the points, or give them unnamed in ",
                    "the order asked.")
    }
    values <- values[asked]
  }
  if (!(is.numeric(values) || is.logical(values)) || length(values) != nrow(points)) {
    stop_argument("`values` must hold one number per point asked (", nrow(points), "), not ",
                  describe_value(values), ".")
  }
  as.double(unname(values))
}

#' @export
print.forecasting_optimizer <- function(x, ...) {
  cat("A forecasting_ga optimiser scored by its caller\n")
  cat("  genes:       ", length(x$arguments$lower), "\n", sep = "")
  cat("  points told: ", x$asks, "\n", sep = "")
  cat("Ask for points with ask(), give their values with tell().\n")
  invisible(x)
}
