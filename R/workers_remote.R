# The functions that run on the workers. Their environment is the base
# environment, so they serialise to a few hundred bytes and find nothing of
# this package's namespace there: whatever they need arrives in their
# arguments or in the option they leave behind.

# Prepares a worker for one run: loads the packages, puts the exported
# objects into its global environment (remembering what they replaced, so
# that a worker the user owns gets its own objects back afterwards), runs
# the run's setup there and keeps the fitness, its arguments and the scorer
# in an option. Returns NULL, the name of a package the worker cannot load,
# or the message of the setup's error. A worker prepared
# for this run already (daemons that connect during a run make the run
# prepare them all again) is left as it is, so that what it had before the
# run is what it gets back.
prepare_worker <- local(function(payload) {
  if (identical(getOption("tavelo.scoring")$run, payload$run)) return(NULL)
  for (package in payload$packages) {
    loaded <- suppressPackageStartupMessages(
      requireNamespace(package, quietly = TRUE) &&
        isTRUE(tryCatch(library(package, character.only = TRUE, logical.return = TRUE),
                        error = function(e) FALSE)))
    if (!loaded) return(structure(list(package = package), class = "tavelo_missing_package"))
  }
  global <- globalenv()
  replaced <- lapply(stats::setNames(nm = names(payload$export)), function(name) {
    if (exists(name, envir = global, inherits = FALSE)) list(get(name, envir = global))
    else NULL
  })
  list2env(payload$export, envir = global)
  if (!is.null(payload$setup)) {
    failed <- payload$keeping_random_state(tryCatch({
      if (is.function(payload$setup)) payload$setup() else eval(payload$setup, global)
      NULL
    }, error = function(condition) {
      structure(list(message = conditionMessage(condition)), class = "tavelo_setup_failed")
    }))
    if (!is.null(failed)) return(failed)
  }
  fitness <- payload$fitness
  # A closure that arrives serialised runs uncompiled (seen at several
  # milliseconds per call when called through a list); compile it once.
  if (typeof(fitness) == "closure") fitness <- compiler::cmpfun(fitness)
  options(tavelo.scoring = list(run = payload$run, fitness = fitness,
                                vectorized = payload$vectorized, arguments = payload$arguments,
                                score = payload$score, replaced = replaced,
                                keeping_random_state = payload$keeping_random_state,
                                row_timeout = payload$row_timeout,
                                time_limited = payload$time_limited))
  NULL
}, baseenv())

# Undoes prepare_worker() on a worker that outlives the run.
forget_worker <- local(function(run) {
  scoring <- getOption("tavelo.scoring")
  if (is.null(scoring) || !identical(scoring$run, run)) return(NULL)
  global <- globalenv()
  for (name in names(scoring$replaced)) {
    old <- scoring$replaced[[name]]
    if (is.null(old)) rm(list = name, envir = global) else assign(name, old[[1]], envir = global)
  }
  options(tavelo.scoring = NULL)
  NULL
}, baseenv())

# Evaluates `expression` and puts `.Random.seed` back as it was (or away, if
# there was none). Used on the workers around every block, and in this
# process around starting daemons, which draws from R's generator. Without
# a `.Random.seed` the generator's kind is put back too: an L'Ecuyer-CMRG
# seed assigned in between switches R's kind, and taking the seed away
# does not switch it back (R would go on with L'Ecuyer-CMRG for the rest of
# the session). The seed is taken away last, as setting the kind makes one.
keeping_random_state <- local(function(expression) {
  global <- globalenv()
  had_seed <- exists(".Random.seed", envir = global, inherits = FALSE)
  seed <- if (had_seed) get(".Random.seed", envir = global)
  kinds <- if (!had_seed) RNGkind()
  on.exit({
    if (had_seed) {
      assign(".Random.seed", seed, envir = global)
    } else {
      if (!identical(RNGkind(), kinds)) RNGkind(kinds[1], kinds[2], kinds[3])
      if (exists(".Random.seed", envir = global, inherits = FALSE)) {
        rm(list = ".Random.seed", envir = global)
      }
    }
  })
  expression
}, baseenv())

# `fitness` with each call limited to `seconds` of elapsed time (R's
# setTimeLimit(), which stops R code where it checks for interrupts). A call
# stopped by the limit (its error, in the session's language, after the
# time) answers NA for each of its rows (a matrix's rows, or the one
# chromosome), counted in `counter$rows`; any other error is the fitness's
# own and goes on. Used in this process and on the workers.
time_limited <- local(function(fitness, seconds, counter) {
  force(fitness)
  force(seconds)
  function(x) {
    started <- proc.time()[["elapsed"]]
    setTimeLimit(elapsed = seconds, transient = TRUE)
    on.exit(setTimeLimit(elapsed = Inf))
    tryCatch(fitness(x), error = function(condition) {
      timed_out <- proc.time()[["elapsed"]] - started >= seconds &&
        identical(conditionMessage(condition),
                  gettext("reached elapsed time limit", domain = "R"))
      if (!timed_out) stop(condition)
      rows <- if (is.matrix(x)) nrow(x) else 1L
      counter$rows <- counter$rows + rows
      rep(NA_real_, rows)
    })
  }
}, baseenv())

# Scores one block of rows. Every row is scored with `.Random.seed` set to
# its own L'Ecuyer-CMRG substream of the pass's stream (substream k for the
# k-th row of the population, its seed sent with the row), so that the
# numbers a fitness draws depend on the run, the pass and the row alone,
# never on how the rows were split over the workers; the worker's own
# generator state is put back after the block. A vectorised fitness sees the
# substream of the block's first row, the one seed sent with the block.
# Errors are returned, not raised, so that every engine reports them alike.
# With a `row_timeout`, a block some of whose rows ran out of time answers
# a "tavelo_timed_block": its values and how many rows took NA.
score_task <- local(function(task) {
  scoring <- getOption("tavelo.scoring")
  if (is.null(scoring) || !identical(scoring$run, task$run)) {
    return(structure(list(), class = "tavelo_unprepared"))
  }
  global <- globalenv()
  seeds <- task$seeds
  fitness <- scoring$fitness
  arguments <- scoring$arguments
  if (length(arguments) > 0) {
    plain <- fitness
    # quote = TRUE: a language object among the arguments is passed as it
    # is, as in this process, not evaluated on the way.
    fitness <- function(x) do.call(plain, c(list(x), arguments), quote = TRUE)
  }
  counter <- NULL
  if (!is.null(scoring$row_timeout)) {
    counter <- new.env(parent = emptyenv())
    counter$rows <- 0L
    fitness <- scoring$time_limited(fitness, scoring$row_timeout, counter)
  }
  # Rows for a vectorised fitness; otherwise one chromosome per column.
  genes <- task$genes
  answer <- scoring$keeping_random_state(tryCatch({
    if (scoring$vectorized) {
      global$.Random.seed <- seeds[[1L]]
      list(fitness(genes))
    } else {
      values <- vector("list", ncol(genes))
      for (i in seq_len(ncol(genes))) {
        global$.Random.seed <- seeds[[i]]
        values[[i]] <- fitness(genes[, i])
      }
      # Plain single numbers, the usual answers, go back as one vector (a
      # list of a hundred numbers costs ten times as much to send and
      # read); anything else goes back as it is, for the run to describe.
      flat <- if (all(lengths(values) == 1L)) unlist(values, recursive = FALSE, use.names = FALSE)
      if (typeof(flat) %in% c("double", "integer", "logical") && is.null(attributes(flat))) flat
      else values
    }
  }, error = function(condition) {
    structure(list(message = conditionMessage(condition)), class = "tavelo_worker_error")
  }))
  if (!is.null(counter) && counter$rows > 0 && !inherits(answer, "tavelo_worker_error")) {
    answer <- structure(list(values = answer, timed_out = counter$rows),
                        class = "tavelo_timed_block")
  }
  answer
}, baseenv())
