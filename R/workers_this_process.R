# The run's side of scoring on workers: what travels to them once, the
# random-number streams their rows are scored with, and the answers that come
# back.

# What every worker gets once per run: the fitness, its extra arguments, the
# globals it uses from the global environment (found by the globals package,
# plus those named in `export`), the packages to attach (found, plus
# `packages`) and the `worker_setup` to run there. A closure defined inside
# a function carries its own environment with it; only what sits in the
# global environment, which is never serialised, has to be sent by name.
worker_payload <- function(fitness, vectorized, arguments, export, packages, caller, run,
                           setup = NULL, row_timeout = NULL) {
  found <- detected_globals(fitness)
  named <- exported_objects(export, caller)
  export <- c(found$export[setdiff(names(found$export), names(named))], named)
  list(run = run, fitness = fitness, vectorized = vectorized, arguments = arguments,
       export = export, packages = unique(c(found$packages, packages)), setup = setup,
       score = score_task, keeping_random_state = keeping_random_state,
       row_timeout = row_timeout, time_limited = time_limited)
}

detected_globals <- function(fitness) {
  none <- list(export = list(), packages = character())
  if (typeof(fitness) != "closure") return(none)
  found <- tryCatch(
    globals::cleanup(globals::globalsOf(fitness, envir = environment(fitness),
                                        mustExist = FALSE, recursive = TRUE)),
    error = function(e) NULL)
  if (is.null(found) || length(found) == 0) return(none)
  in_global <- vapply(attr(found, "where"), identical, NA, globalenv())
  list(export = as.list(found)[in_global], packages = globals::packagesOf(found))
}

exported_objects <- function(export, caller) {
  if (is.list(export)) return(export)
  objects <- lapply(export, function(name) {
    if (!exists(name, envir = caller)) {
      stop_argument("`export` names `", name, "`, which does not exist where ",
                    "forecasting_ga() was called.")
    }
    get(name, envir = caller)
  })
  stats::setNames(objects, export)
}

# A name for this run that a worker can tell apart from every other run's.
new_run_id <- function() {
  engine_state$runs <- engine_state$runs + 1L
  paste(Sys.getpid(), format(Sys.time(), "%Y%m%d%H%M%OS6"), engine_state$runs)
}

# The L'Ecuyer-CMRG seed the workers' streams start from: a function of the
# run's starting `.Random.seed` alone, made without drawing from it, so that
# the run's own stream is not moved. Six hashes of the state's words (modulo
# 2^31 - 1, each step exact in doubles) give the six words of the seed; a
# zero word, which would make the seed invalid, becomes one.
worker_stream_seed <- function() {
  # A session that has not drawn yet has no state: set.seed(NULL) makes one
  # from the time and the process, as R's first draw would (and the run's
  # own draws go on from it), so that two fresh sessions do not share
  # streams.
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) set.seed(NULL)
  state <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  words <- as.double(state) %% 4294967296
  modulus <- 2147483647
  multipliers <- c(16807, 48271, 69621, 39373, 40692, 40014)
  hashes <- vapply(multipliers, function(multiplier) {
    hash <- length(words)
    for (word in words) hash <- (hash * multiplier + word %% modulus) %% modulus
    hash
  }, 0)
  c(10407L, as.integer(pmax(hashes, 1)))
}

# The function the native core calls once per scoring pass (each
# generation, and each point of the refinement, as a one-row matrix) when the
# rows are scored on workers. Pass k's stream is the (k + 1)-th L'Ecuyer-CMRG
# stream after the run's seed; row i of a pass is scored with substream i - 1
# of it, whichever worker scores it. The substreams are made here, natively,
# and travel with the rows: made on the workers they cost a microsecond of R
# per row, on the critical path of every pass (and a worker would first have
# to skip the substreams of the blocks before its own).
#
# `block_size` (NULL: one block per worker) is the rows of each block; the
# rows that ran out of a `row_timeout` on the workers are counted in
# `timed_out$rows`. `streams` (an environment) holds where the streams
# stand, for a saved run (see worker_streams()).
worker_scoring_function <- function(engine, run, vectorized, fitness, block_size = NULL,
                                    timed_out = NULL, streams = worker_streams(),
                                    row_timeout = NULL) {
  slowest <- NA_real_
  function(population) {
    started <- proc.time()[["elapsed"]]
    streams$before <- streams$at
    streams$in_pass <- TRUE
    streams$at <- list(stream = parallel::nextRNGStream(streams$at$stream),
                       pass = streams$at$pass + 1L)
    stream <- streams$at$stream
    pass <- streams$at$pass
    blocks <- row_blocks(population, engine$size(), vectorized, block_size)
    # A vectorised block needs only its first row's seed: the chain stops
    # at the last block's first row.
    firsts <- vapply(blocks, function(block) block$rows[1L], 0L)
    seeds <- substream_seeds(stream, if (vectorized) max(firsts) else nrow(population))
    tasks <- lapply(blocks, function(block) {
      list(run = run, genes = block$genes,
           seeds = seeds[if (vectorized) block$rows[1L] else block$rows])
    })
    answers <- engine$score(tasks, task_deadline(blocks, row_timeout, slowest))
    for (b in which(vapply(answers, inherits, NA, "tavelo_timed_block"))) {
      timed_out$rows <- timed_out$rows + answers[[b]]$timed_out
      answers[[b]] <- answers[[b]]$values
    }
    values <- scores_of(answers, blocks, vectorized, pass, fitness)
    streams$in_pass <- FALSE
    slowest <<- max(slowest, proc.time()[["elapsed"]] - started, na.rm = TRUE)
    values
  }
}

# The seconds a task of this pass may take on a daemon (see
# task_deadline_factor), or NULL for none.
task_deadline <- function(blocks, row_timeout, slowest) {
  if (!is.null(row_timeout)) {
    rows <- max(vapply(blocks, function(block) length(block$rows), 0L))
    return(rows * row_timeout + getOption("tavelo.task_deadline_slack", task_deadline_slack))
  }
  if (is.na(slowest)) return(NULL)
  max(getOption("tavelo.task_deadline_floor", task_deadline_floor),
      task_deadline_factor * slowest)
}

# Where the workers' streams stand: the stream of the last pass and its
# number, from the seed the run's starting `.Random.seed` gives. `memory()`
# is what a saved run keeps: for a run stopped within a pass, the streams
# from before it, as that pass is scored again. `restore()` puts a saved
# run's back, so that a continued run scores its rows with the streams of
# the run that never stopped, whatever `.Random.seed` was when it started.
worker_streams <- function() {
  streams <- new.env(parent = emptyenv())
  streams$at <- list(stream = worker_stream_seed(), pass = -1L)
  streams$before <- streams$at
  streams$in_pass <- FALSE
  streams$memory <- function() if (streams$in_pass) streams$before else streams$at
  streams$restore <- function(saved) {
    if (is.null(saved)) return(invisible())
    streams$at <- saved
    streams$before <- saved
    streams$in_pass <- FALSE
  }
  streams
}

scores_of <- function(answers, blocks, vectorized, pass, fitness) {
  for (answer in answers) {
    if (inherits(answer, "tavelo_worker_error")) stop_worker_failure(answer$message, fitness)
  }
  if (!vectorized && !all_single_numbers(answers)) {
    for (b in seq_along(answers)) {
      for (i in seq_along(answers[[b]])) {
        value <- answers[[b]][[i]]
        if (!is_single_number(value)) {
          stop_callback("the fitness function returned ", describe_value(value), " for row ",
                        blocks[[b]]$rows[i], " of scoring pass ", pass,
                        " on a worker; it must return a single number.")
        }
      }
    }
  }
  unlist(answers, use.names = FALSE)
}

all_single_numbers <- function(answers) {
  for (block in answers) {
    if (!all(lengths(block) == 1L)) return(FALSE)
    flat <- unlist(block, recursive = FALSE, use.names = FALSE)
    if (!(typeof(flat) %in% c("double", "integer", "logical")) || is.factor(flat)) return(FALSE)
  }
  TRUE
}

# A fitness error on a worker, with what fixes the usual cause: a function
# or object the worker does not have (exported, or from a package to
# attach) or a package it does not have installed.
stop_worker_failure <- function(message, fitness) {
  stop_worker_error("the fitness function failed on a worker of `cluster`: ", message,
                    worker_failure_hint(message, fitness))
}

worker_failure_hint <- function(message, fitness) {
  package <- regmatches(message, regexec("there is no package called .([^'\u2019]+).", message))[[1]]
  if (length(package) == 2) return(paste0("; install package '", package[2], "' on the workers."))
  missing <- regmatches(message, regexec(
    "could not find function \"([^\"]+)\"|object '([^']+)' not found", message))[[1]]
  if (length(missing) == 0) return("")
  name <- if (nzchar(missing[2])) missing[2] else missing[3]
  home <- defining_environment(name, fitness)
  if (is.null(home)) return("")
  package <- sub("^package:", "", environmentName(home))
  if (isNamespace(home) || grepl("^package:", environmentName(home))) {
    return(paste0("; attach its package on the workers with `packages = \"", package, "\"`."))
  }
  paste0("; send it to the workers with `export = \"", name, "\"`.")
}

defining_environment <- function(name, fitness) {
  env <- if (is.function(fitness) && !is.null(environment(fitness))) environment(fitness)
         else globalenv()
  while (!identical(env, emptyenv())) {
    if (exists(name, envir = env, inherits = FALSE)) return(env)
    env <- parent.env(env)
  }
  NULL
}

# The seeds of `count` consecutive L'Ecuyer-CMRG substreams, `seed`'s own
# first: those parallel::nextRNGSubStream() makes one after the other.
substream_seeds <- function(seed, count) {
  .Call("tavelo_substream_seeds", seed, as.integer(count), PACKAGE = "tavelo")
}

# Splits the rows of the population into blocks of consecutive rows, each
# with the population rows it holds: blocks of `size` rows (the last may be
# shorter), or with `size` NULL at most `count` blocks of equal size. A
# vectorised fitness gets its block as rows; otherwise the block is
# transposed, one chromosome per column, so that a worker takes each
# chromosome's genes as one contiguous piece of memory instead of gathering
# a row.
row_blocks <- function(m, count, vectorized = TRUE, size = NULL) {
  size <- size %||% ceiling(nrow(m) / count)
  starts <- seq(1L, nrow(m), by = max(1L, size))
  if (!vectorized) columns <- t(m)
  lapply(starts, function(first) {
    rows <- first:min(nrow(m), first + size - 1L)
    genes <- if (vectorized) m[rows, , drop = FALSE] else columns[, rows, drop = FALSE]
    list(genes = genes, rows = rows)
  })
}
