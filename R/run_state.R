# Runs as state: what a search keeps between two of its steps, written to a
# checkpoint while it runs, left behind when it fails, kept in its result,
# and taken up again by continue_run().
#
# A saved search is a plain list: the search's counts and record so far,
# the epoch in progress (where it started, its control's memory, the native
# state of its population, the allowance of its next pass), the table of
# scored points, the refinements' points, the stopping rules' memory, the
# evaluation log and `.Random.seed`. Put back in that order, the search goes
# on exactly as it would have gone on.

# The failed search's state, for last_run().
stopped_runs <- new.env(parent = emptyenv())

# The layout of a saved run, written with it: a file of another layout is
# refused with what to do. Raise it whenever a field below, or what one
# holds, changes.
run_format <- 1L

# The fields of a saved search, in one place: search_snapshot() writes them
# and saved_run_of() refuses a saved run without them.
saved_search_fields <- c("vars", "epoch", "known", "refined", "rules", "log", "random_seed",
                         "timed_out_rows", "worker_streams")

# The state of a search at a step: `vars` are the search's fields, `epoch`
# the epoch in progress with `native`, its population's state, and
# `allowance`, the calls its next pass may make. The table of scored points
# comes out as R vectors, so that a saved search survives saveRDS() whole (a
# handle to the native table would come back from a file empty, and the
# continued run would score those points again and go another way). Its
# matrix of points reads the table's memory rather than a copy of it, and
# saveRDS() writes it as an ordinary matrix.
#
# `random_seed` is the `.Random.seed` the search goes on from: the session's,
# or for a search that failed inside a fitness call the one that call began
# with, so that the call is made again from there.
search_snapshot <- function(vars, epoch, native, allowance, known, refined, rules,
                            log_memory,
                            random_seed = get0(".Random.seed", envir = globalenv(),
                                               inherits = FALSE)) {
  vars <- vars[setdiff(names(vars), c("epoch", "before_record", "last_epoch", "stage",
                                      "calls_after_generations", "call_seed", "in_call"))]
  if (!is.null(vars$run)) vars$run$state <- NULL
  if (is.environment(epoch$control)) epoch$control <- as.list(epoch$control)
  epoch$control$allowance <- allowance
  epoch$native <- native
  saved <- list(vars = vars, epoch = epoch,
                known = .Call("tavelo_known_values_export", known, PACKAGE = "tavelo"),
                refined = refined,
                rules = if (!is.null(rules)) rules$memory(),
                log = log_memory,
                random_seed = random_seed,
                timed_out_rows = 0,
                worker_streams = NULL)
  saved[saved_search_fields]
}

# Puts a saved search back: its fields into `search`, its points into the
# (empty) table and environment, its rules' and log's memory, and
# `.Random.seed`.
restore_search <- function(saved, search, known, refined_points, rules, log) {
  for (name in names(saved$vars)) assign(name, saved$vars[[name]], envir = search)
  epoch <- saved$epoch
  epoch$control <- list2env(epoch$control, parent = emptyenv())
  search$epoch <- epoch
  table <- saved$known
  .Call("tavelo_known_values_restore", known, table$points, table$values, table$counts,
        table$violations, PACKAGE = "tavelo")
  if (!is.null(refined_points)) {
    for (key in names(saved$refined)) refined_points[[key]] <- saved$refined[[key]]
  }
  if (!is.null(rules) && !is.null(saved$rules)) rules$restore(saved$rules)
  if (!is.null(log) && !is.null(saved$log)) log$restore(saved$log)
  if (is.null(saved$random_seed)) {
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  } else {
    assign(".Random.seed", saved$random_seed, envir = globalenv())
  }
}

# The state of a search that has ended, to be continued: its last epoch,
# from where its generations stopped, with the search's fields from before
# that epoch was recorded (a continued epoch records all its generations
# again) but for the calls made since, which stay counted, and the best
# point, which stays the best until a better one is found. The epoch's
# allowance is made again from the limits of the continued run.
finished_search <- function(search, saved_run) {
  last <- search$last_epoch
  vars <- last$before_record$vars
  vars$calls <- last$before_record$vars$calls + (search$calls - last$calls_after_record)
  vars$refine_calls <- search$refine_calls
  vars$refine_status <- search$refine_status
  vars$best <- search$best
  vars$answer_converged <- search$answer_converged
  vars$confirmed <- search$confirmed
  vars$stop_reason <- search$stop_reason
  epoch <- last$epoch
  epoch$finished <- TRUE
  epoch$control <- as.list(epoch$control)
  epoch$control$stop_reason <- "generations"
  # The log as it stands: the refinement that ended the epoch, kept, is not
  # made again, and its calls stay in the log.
  saved_run(last$before_record$native, 0, epoch = epoch, vars = vars)
}

# The refinements' points as a list, or NULL for a noisy search (which
# keeps none).
points_of <- function(refined_points) {
  if (is.null(refined_points)) return(NULL)
  as.list(refined_points, all.names = TRUE)
}

# On the way out of a failed search: the state of its last step, kept for
# last_run() and written to the checkpoint. Never fails itself.
keep_stopped_search <- function(search, saved_run, checkpoint) {
  saved <- tryCatch({
    if (identical(search$stage, "generations")) {
      native <- .Call("tavelo_stopped_run_state", PACKAGE = "tavelo")
      if (!is.null(native)) {
        seed <- attr(native, "seed_at_failed_callback")
        attr(native, "seed_at_failed_callback") <- NULL
        saved_run(native, search$epoch$control$allowance,
                  random_seed = seed %||% get0(".Random.seed", envir = globalenv(),
                                               inherits = FALSE))
      }
    } else if (!is.null(search$before_record)) {
      # Failed after the epoch's generations, in its refinement: the epoch
      # is recorded and refined again, and the refinement's calls so far
      # stay counted, logged and known, so that the refinement made again
      # asks none of them twice. It goes on from the `.Random.seed` the
      # failed call began with (or, between calls, the session's), where
      # the first call it makes continues the stream of the run that never
      # stopped.
      before <- search$before_record
      vars <- before$vars
      vars$calls <- vars$calls + search$calls_after_generations
      vars$refine_calls <- vars$refine_calls + search$calls_after_generations
      saved_run(before$native, 0, vars = vars,
                random_seed = if (isTRUE(search$in_call)) search$call_seed else
                  get0(".Random.seed", envir = globalenv(), inherits = FALSE))
    } else if (!is.null(search$last_epoch)) {
      finished_search(search, saved_run)
    }
  }, error = function(e) NULL)
  stopped_runs$search <- saved
  if (!is.null(saved) && !is.null(checkpoint)) try(checkpoint$write(saved), silent = TRUE)
}

# A saved run: the package version that made it, the run's validated
# arguments and its search's state.
run_object <- function(arguments, saved) {
  if (is.null(saved)) return(NULL)
  best <- best_so_far(saved)
  sign <- if (isTRUE(arguments$settings$maximize)) -1 else 1
  gene_names <- gene_names_of(arguments$lower, arguments$upper)
  solution <- best$solution
  if (!is.null(solution)) names(solution) <- gene_names
  native <- saved$epoch$native
  population <- if (!is.null(native)) native$genes[native$population, , drop = FALSE]
  if (!is.null(population)) colnames(population) <- gene_names
  structure(list(version = getNamespaceVersion("tavelo")[["version"]], format = run_format,
                 arguments = arguments,
                 search = saved, solution = solution,
                 fitness = if (is.null(best)) NA_real_ else sign * best$fitness,
                 population = population),
            class = "tavelo_run")
}

# The best point a saved search has scored, in the sign it minimises: the
# search's own best or the epoch in progress's, whichever is lower; NULL
# before any point has a value.
best_so_far <- function(saved) {
  best <- saved$vars$best
  record <- saved$epoch$native$record
  if (!is.null(record) && length(record$best_genes) > 0 && is.finite(record$best_fitness) &&
      (is.null(best) || !is.finite(best$fitness) || record$best_fitness < best$fitness)) {
    best <- list(solution = record$best_genes, fitness = record$best_fitness)
  }
  if (is.null(best) || is.null(best$solution)) return(NULL)
  list(solution = best$solution, fitness = best$fitness)
}

#' @export
coef.tavelo_run <- function(object, ...) object$solution

# Writes the run to the checkpoint file when it is due: after every
# `every` generations, or, without `every`, once a minute has passed since
# the last write; `write()` writes at once. A write that fails (the folder
# gone, the disk full) does not end the run, whose result matters more than
# its file: the first failure is a warning that names the file and why, and
# later writes try again; `finish()` warns once more when the file the run
# leaves behind is not its last state.
checkpoint_writer <- function(checkpoint, arguments) {
  last_write <- proc.time()[["elapsed"]]
  warned <- FALSE
  remove_run_file_part(checkpoint$path)
  list(
    due = function(generation) {
      if (is.null(checkpoint$every)) {
        proc.time()[["elapsed"]] - last_write >= checkpoint_interval
      } else {
        generation %% checkpoint$every == 0
      }
    },
    write = function(saved, final = FALSE) {
      failure <- tryCatch({
        write_run_file(run_object(arguments, saved), checkpoint$path)
        NULL
      }, error = function(e) conditionMessage(e),
      # saveRDS() warns before it fails (a file it cannot open): the
      # warning's text says why.
      warning = function(w) conditionMessage(w))
      last_write <<- proc.time()[["elapsed"]]
      if (is.null(failure)) return(invisible(TRUE))
      if (final) {
        warning("the checkpoint could not be written to ", checkpoint$path, " at the end of ",
                "the run (", failure, "); the file does not hold the finished run, which is ",
                "returned", call. = FALSE)
      } else if (!warned) {
        warning("the checkpoint could not be written to ", checkpoint$path, " (", failure,
                "); the run goes on and tries again at the next checkpoint", call. = FALSE)
      }
      warned <<- TRUE
      invisible(FALSE)
    }
  )
}

# The temporary file write_run_file() writes `path` through: one fixed name
# beside it, so that a process killed during a write leaves at most one
# such file, which the next write replaces.
run_file_part <- function(path) {
  file.path(dirname(path), paste0(".", basename(path), ".part"))
}

remove_run_file_part <- function(path) {
  part <- run_file_part(path)
  if (file.exists(part)) unlink(part)
}

# Writes `object` to `path` whole or not at all: into the temporary file,
# then renamed over `path`, so that a process killed while it writes leaves
# the previous file as it was.
write_run_file <- function(object, path) {
  temporary <- run_file_part(path)
  on.exit(remove_run_file_part(path))
  saveRDS(object, temporary, compress = FALSE)
  if (!file.rename(temporary, path)) {
    stop("it could not be renamed into place", call. = FALSE)
  }
}

#' Continue a saved, interrupted or finished run
#'
#' `continue_run()` takes up a run of [forecasting_ga()] where it stood: from
#' the file a run with `checkpoint` wrote, from [last_run()] after an error or
#' an interrupt, or from a finished result. The population, the father lines,
#' the record, the table of scored points and the random state are put back,
#' so a run killed at any moment and continued from its last checkpoint gives
#' exactly the run that was never stopped (population, history, solution and
#' `.Random.seed` afterwards), also for a fitness that draws random numbers.
#'
#' A finished run goes on from its last generation: a run of `g` generations
#' continued with `generations = G` is the run made with `G` from the start
#' when `refine = FALSE`. With `refine = TRUE` the refinement that ended the
#' first run is kept (its calls stay counted and its point stays the answer
#' unless a better one is found), and the continued generations' best is
#' refined again at their end. The limits count the whole run: `max_calls`,
#' `generations` and `time_limit` include what the run has spent already.
#'
#' `.Random.seed` is set to the state saved with the run before it goes on.
#' A fitness, forecast, monitor or constraints function whose environment
#' did not survive saving (a closure over objects of a session that has
#' ended, say), or that was at fault, may be given again. A fitness given
#' here scores the continued run only: the values the run holds (its table
#' of scored points, its best so far) are those the saved run's fitness
#' gave, and are not scored again. When those values were wrong (the fitness
#' was at fault, not only its crash), start a new run from where the saved
#' one stood instead, so that the new fitness scores everything:
#' `forecasting_ga(fixed, lower, upper, suggestions = last_run()$population)`.
#'
#' A saved run records the layout it was written in (its format) and the
#' version of tavelo that wrote it; a run of another format or version is
#' refused with a sentence that says which and how to go on.
#'
#' A saved run is code: it holds the functions it was given (fitness,
#' forecast, monitor, constraints, the workers' setup), and continuing it
#' runs those that are not given again. Continue only files you trust, as
#' with any file read by [readRDS()].
#'
#' A run that wrote a checkpoint goes on writing it: continued from its file,
#' it writes that file; continued from a result or [last_run()], the file the
#' run was writing. `checkpoint = NULL` turns that off.
#'
#' @param x The run: the path of a checkpoint file, a result of
#'   [forecasting_ga()] or what [last_run()] returned.
#' @param ... Settings to change, by name:
#'   `r listed_names(continued_setting_names)`. The limits count the whole
#'   run; `vectorized` is for a `fitness` given again that scores a matrix
#'   of points (or no longer does): a deterministic fitness gives the same
#'   run either way; `hessian` measures the Hessian at the continued run's
#'   answer (a finished run continued with `hessian = TRUE` and no more
#'   calls gets the Hessian of its answer). A run of [forecasting_optimizer()] (from [finish()]) is
#'   continued with a `fitness` R can call, of one point unless
#'   `vectorized = TRUE`. `lower` and `upper` may be given only to check
#'   that they are the run's own.
#' @param fitness,forecast,monitor,constraints A function to use instead of
#'   the saved one, checked as [forecasting_ga()] checks it (`monitor` also
#'   takes `TRUE` or `FALSE`). `constraints` can replace the constraints of
#'   a run that had some; it cannot add constraints to a run without.
#' @param cluster Workers for the fitness, as in [forecasting_ga()]. Not
#'   given, the continued run asks for the workers the saved run was given
#'   when it can (a number of local workers, `"mirai"`); a run scored on a
#'   cluster object is continued in this process, with a message. `NULL`
#'   scores in this process. For a deterministic fitness, and for one that
#'   draws with workers on both sides, the run is the same either way.
#' @return A `forecasting_ga` result of the whole run.
#' @seealso [forecasting_ga()] for `checkpoint`; [last_run()].
#' @examples
#' sphere <- function(x) sum(x^2)
#' set.seed(1)
#' short <- forecasting_ga(sphere, lower = rep(-5, 3), upper = rep(5, 3),
#'                         generations = 20, refine = FALSE)
#' longer <- continue_run(short, generations = 60)
#' set.seed(1)
#' direct <- forecasting_ga(sphere, lower = rep(-5, 3), upper = rep(5, 3),
#'                          generations = 60, refine = FALSE)
#' identical(longer$solution, direct$solution)
#'
#' # A checkpoint written every 10 generations, read back in a new session
#' file <- tempfile(fileext = ".rds")
#' set.seed(2)
#' run <- forecasting_ga(sphere, lower = rep(-5, 3), upper = rep(5, 3),
#'                       generations = 30, checkpoint = file, checkpoint_every = 10)
#' more <- continue_run(file, generations = 50)
#' more$history[c(1, 51), ]
#' @export
continue_run <- function(x, ..., fitness = NULL, forecast = NULL, monitor = NULL,
                         constraints = NULL, cluster = NULL) {
  started <- proc.time()[["elapsed"]]
  refuse_run_in_a_callback()
  run <- saved_run_of(x)
  arguments <- run$arguments
  changes <- list(...)
  check_continued_bounds(changes, arguments)
  changes$lower <- NULL
  changes$upper <- NULL
  changeable <- continued_setting_names
  names_given <- names(changes) %||% rep("", length(changes))
  if (any(names_given == "")) {
    stop_argument("every setting given to continue_run() must be named; ",
                  "the unnamed one is number ", which(names_given == "")[1], ".")
  }
  refused <- setdiff(names_given, changeable)
  if (length(refused) > 0) {
    stop_argument("`", refused[1], "` cannot change when a run is continued; only ",
                  paste0("`", changeable, "`", collapse = ", "), " can.")
  }
  settings <- arguments$settings
  given <- function(name, default) if (name %in% names_given) changes[[name]] else default
  updated <- c(
    list(max_calls = check_max_calls(given("max_calls", settings$max_calls),
                                     settings$population_size),
         generations = check_whole_number(given("generations", settings$generations),
                                          "generations", 0)),
    check_stopping(given("target", settings$target),
                   given("stall_generations", settings$stall_generations),
                   given("stall_tolerance", settings$stall_tolerance),
                   given("time_limit", settings$time_limit)),
    list(progress = given("progress", settings$progress)))
  check_flag(updated$progress, "progress")
  # Assigned as one-element lists, so that a NULL setting stays in its place.
  for (name in names(updated)) settings[name] <- list(updated[[name]])
  if (isTRUE(arguments$scored_by_caller)) {
    if (is.null(fitness)) {
      stop_argument("`x` is a run scored by its caller through ask() and tell(); continue it ",
                    "with `fitness`, a function R can call (of one point, or of a matrix of ",
                    "points with `vectorized = TRUE`).")
    }
    arguments$scored_by_caller <- NULL
    settings$confirm <- NULL
    # The saved run scored whole batches; a fitness of one point gives the
    # same run, and is what forecasting_ga() takes by default.
    settings$vectorized <- isTRUE(changes$vectorized)
  } else if ("vectorized" %in% names_given) {
    settings$vectorized <- changes$vectorized
  }
  check_flag(settings$vectorized, "vectorized")
  arguments$settings <- settings
  if ("hessian" %in% names_given) {
    check_flag(changes$hessian, "hessian")
    arguments$hessian <- changes$hessian
  }
  if (!is.null(fitness)) {
    check_function(fitness, "fitness")
    arguments$fitness <- fitness
  }
  if (!is.null(forecast)) {
    check_function(forecast, "forecast")
    check_callback_arguments(forecast, "forecast", 5,
                             "function(genes, ancestry, steps, probability, window)")
    arguments$forecast <- forecast
  }
  if (!is.null(monitor)) {
    arguments$monitor <- monitor_function(
      monitor, default_monitor_every(settings$generations, settings$max_calls,
                                     settings$population_size),
      gene_names_of(arguments$lower, arguments$upper))
  }
  if (!is.null(constraints)) {
    if (is.null(arguments$constraints)) {
      stop_argument("`constraints` cannot be added when a run is continued: the run was ",
                    "made without constraints, and its scored points have no violations.")
    }
    check_constraints(constraints, FALSE, names(arguments$dots) %||% character(0))
    arguments$constraints <- constraints
  }
  checkpoint <- continued_checkpoint(x, arguments$checkpoint, changes, names_given)
  if (missing(cluster)) cluster <- continued_cluster(arguments$cluster)
  execute_run(arguments, check_cluster(cluster), parent.frame(), started, checkpoint = checkpoint,
              resume = run$search)
}

# The workers a continued run scores on when `cluster` is not given: those
# the saved run was given, when they can be asked for again (a number of
# workers, "mirai"); a run scored on a cluster object scores in this
# process, and says so.
continued_cluster <- function(saved) {
  if (identical(saved, "a cluster object")) {
    message("the run was scored on a cluster, which cannot be saved with it; this ",
            "continued run scores in this process (give `cluster` to use workers)")
    return(NULL)
  }
  saved
}

# The saved run behind `x`, refused with a sentence when there is none or it
# comes from another version of the package.
saved_run_of <- function(x) {
  if (is.character(x) && length(x) == 1 && !is.na(x)) {
    if (!file.exists(x)) stop_argument("`x` must be a run or a checkpoint file; ", x,
                                       " does not exist.")
    x <- tryCatch(readRDS(x), error = function(e) {
      stop_argument("`x` is not a readable checkpoint file (", conditionMessage(e), ").")
    })
  }
  if (inherits(x, "forecasting_ga")) {
    if (is.null(x$run)) {
      stop_argument("`x` is a result without its run's state, which continue_run() needs.")
    }
    x <- x$run
  }
  if (!inherits(x, "tavelo_run")) {
    stop_argument("`x` must be a checkpoint file, a result of forecasting_ga() or ",
                  "last_run(), not ", describe_value(x), ".")
  }
  here <- getNamespaceVersion("tavelo")[["version"]]
  to_do <- paste0("; continue it with tavelo ", x$version, " (install that version, for ",
                  "example with remotes::install_version(\"tavelo\", \"", x$version, "\")), ",
                  "or start the run again.")
  if (!identical(x$format, run_format)) {
    stop_argument("`x` was saved in the run format ", format_value(x$format), " (tavelo ",
                  x$version, ") and this tavelo (", here, ") reads format ", run_format, to_do)
  }
  if (!identical(x$version, here)) {
    stop_argument("`x` was saved by tavelo ", x$version, " and this is tavelo ", here,
                  "; a run can only be continued by the version that saved it", to_do)
  }
  lacking <- setdiff(saved_search_fields, names(x$search))
  if (length(lacking) > 0) {
    stop_argument("`x` is damaged: its saved search lacks ",
                  paste0("`", lacking, "`", collapse = ", "), ".")
  }
  x
}

# Where a continued run writes its checkpoint: where it was told to, or else
# where the saved run wrote its own (for a run continued from its file, that
# file), every as many generations as before; so that a second kill loses no
# more than the first. A run saved without a checkpoint is continued
# without one unless it is given.
continued_checkpoint <- function(x, saved, changes, names_given) {
  if ("checkpoint" %in% names_given) {
    return(check_checkpoint(changes$checkpoint, changes$checkpoint_every))
  }
  path <- if (is.character(x)) x else saved$path
  if (is.null(path)) return(check_checkpoint(NULL, changes$checkpoint_every))
  every <- if ("checkpoint_every" %in% names_given) changes$checkpoint_every else saved$every
  if (!dir.exists(dirname(normalizePath(path, mustWork = FALSE)))) {
    warning("the run's checkpoint folder ", dirname(path), " no longer exists, so the ",
            "continued run writes no checkpoint; give `checkpoint` to write one", call. = FALSE)
    return(NULL)
  }
  check_checkpoint(path, every)
}

check_continued_bounds <- function(changes, arguments) {
  for (side in c("lower", "upper")) {
    if (!is.null(changes[[side]]) &&
        !isTRUE(all.equal(as.double(changes[[side]]), as.double(arguments[[side]]),
                          tolerance = 0))) {
      stop_argument("`", side, "` differs from the bounds the run was started with; ",
                    "a run can only be continued within its own bounds.")
    }
  }
}

#' The state of the last run that failed or was interrupted
#'
#' When a run of [forecasting_ga()] or [continue_run()] ends by an error (in
#' the fitness, say) or an interrupt (Ctrl-C), its state at its last step is
#' kept: `last_run()` returns it, and [continue_run()] takes it up (with a
#' corrected fitness, if need be). With `checkpoint` set, the same state is
#' also written to the checkpoint file on the way out.
#'
#' A run interrupted within a scoring pass goes on with that pass: the values
#' it had received are known and not asked again. The call that was cut
#' short is made again from the random state it began with, so a fitness
#' that draws random numbers continues exactly as the run never stopped
#' in the generations (a refinement cut short is made again from its start).
#'
#' @return A saved run (class `tavelo_run`), or `NULL` when no run has
#'   failed in this session. Besides what [continue_run()] needs, it holds
#'   the best point so far as a result does: `solution` (named as the
#'   bounds; also `coef()`) and `fitness`, in the fitness's own sign (`NULL`
#'   and `NA` before any point had a value); and `population`, the
#'   population it stood at, a matrix of one chromosome per row, to start a
#'   new run from (`suggestions`).
#' @seealso [continue_run()]
#' @examples
#' calls <- 0
#' flaky <- function(x) {
#'   calls <<- calls + 1
#'   if (calls == 500) stop("the simulator crashed")
#'   sum(x^2)
#' }
#' set.seed(1)
#' try(forecasting_ga(flaky, lower = rep(-5, 2), upper = rep(5, 2), generations = 40))
#' run <- last_run()
#' run
#' result <- continue_run(run)
#' result$fitness_calls
#' @export
last_run <- function() {
  stopped_runs$last
}

#' @export
print.tavelo_run <- function(x, ...) {
  search <- x$search
  native <- search$epoch$native
  generation <- search$epoch$generations_before + (native$generation %||% 0L)
  calls <- search$vars$calls + (native$record$fitness_calls %||% 0)
  best <- best_so_far(search)$fitness %||% NA_real_
  sign <- if (isTRUE(x$arguments$settings$maximize)) -1 else 1
  cat("A saved tavelo run (tavelo ", x$version, ")\n", sep = "")
  cat("  genes:        ", length(x$arguments$lower), "\n", sep = "")
  cat("  generation:   ", generation, if (identical(native$phase, "unscored"))
    " (to be scored)", "\n", sep = "")
  cat("  fitness calls: ", format(calls, big.mark = ","), "\n", sep = "")
  cat("  best fitness: ", format(sign * best, digits = 6), "\n", sep = "")
  cat("Continue it with continue_run().\n")
  invisible(x)
}
