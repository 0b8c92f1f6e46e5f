# Runs as state: a run saved at a step and taken up again must go on exactly
# as the run that never stopped (its population, history, answer and the
# random state after it), whether it was saved by a checkpoint, kept after a
# failure or returned finished.

the_run <- function(result) {
  result[c("solution", "fitness", "population", "population_fitness", "history",
           "best_generation", "fitness_calls", "refine_calls", "reused_values",
           "forecast_calls", "restarts", "stop_reason", "evaluations")]
}

drawing_sphere <- function(x) sum((x - 0.2)^2) + runif(1) * 1e-3

# The two ways a run ends before its time, from inside its fitness, and a
# run of 40 generations that one of them ends: "error" or "interrupt".
run_until_it_ends <- function(fitness) {
  set.seed(4)
  tryCatch(
    forecasting_ga(fitness, lower = rep(-1, 3), upper = rep(1, 3), generations = 40,
                   refine = FALSE),
    error = function(e) "error", interrupt = function(e) "interrupt")
}
endings <- list(
  error = function() stop("the simulator crashed"),
  interrupt = function() {
    tools::pskill(Sys.getpid(), tools::SIGINT)
    Sys.sleep(2)
  })

test_that("a finished run continued to more generations is the longer run made at once", {
  trend_in_r <- function(genes, ancestry, steps, probability, window) {
    genes + 0.1 * (ancestry[nrow(ancestry), ] - ancestry[max(1, nrow(ancestry) - 1), ])
  }
  cases <- list(
    plain = list(fitness = function(x) sum(x^2)),
    drawing = list(fitness = drawing_sphere),
    r_forecast = list(fitness = function(x) sum(abs(x)), forecast = trend_in_r),
    vectorized = list(fitness = function(m) rowSums(m^2), vectorized = TRUE),
    logged = list(fitness = function(x) sum(x^2), keep_evaluations = TRUE)
  )
  for (name in names(cases)) {
    arguments <- c(cases[[name]], list(lower = rep(-2, 3), upper = rep(2, 3), refine = FALSE))
    set.seed(21)
    short <- do.call(forecasting_ga, c(arguments, generations = 15))
    continued <- continue_run(short, generations = 40)
    after_continued <- .Random.seed
    set.seed(21)
    direct <- do.call(forecasting_ga, c(arguments, generations = 40))
    expect_identical(the_run(continued), the_run(direct), info = name)
    expect_identical(after_continued, .Random.seed, info = name)
  }
})

test_that("a finished run continues from its own state, whatever was drawn since", {
  set.seed(3)
  short <- forecasting_ga(drawing_sphere, rep(-1, 2), rep(1, 2), generations = 10,
                          refine = FALSE)
  first <- continue_run(short, generations = 20)
  runif(10)
  second <- continue_run(short, generations = 20)
  expect_identical(the_run(first), the_run(second))
})

test_that("a budgeted run with restarts and refinements continues to a larger budget", {
  set.seed(8)
  first <- forecasting_ga(function(x) sum(x^2) + sum(abs(x)), rep(-3, 3), rep(3, 3),
                          max_calls = 2000)
  more <- continue_run(first, max_calls = 5000)
  # A result read back from a file keeps the points it scored: it goes on
  # as the result in memory does.
  file <- withr::local_tempfile(fileext = ".rds")
  saveRDS(first, file)
  expect_identical(the_run(continue_run(readRDS(file), max_calls = 5000)), the_run(more))
  expect_equal(more$fitness_calls, 5000)
  expect_lte(more$fitness, first$fitness)
  expect_true(all(more$history$generation[seq_len(nrow(first$history))] ==
                    first$history$generation))
  expect_identical(more$history$best[seq_len(sum(first$history$restart == 0))],
                   first$history$best[first$history$restart == 0])
})

test_that("a run whose budget cut a pass that held its best continues to a larger budget", {
  # 45 calls: the founders, then half a pass, whose scored half beats them.
  set.seed(3)
  cut <- forecasting_ga(function(x) sum(x^2), rep(-5, 3), rep(5, 3), max_calls = 45,
                        refine = FALSE)
  expect_identical(cut$best_generation, 1L)
  more <- continue_run(cut, max_calls = 300)
  set.seed(3)
  direct <- forecasting_ga(function(x) sum(x^2), rep(-5, 3), rep(5, 3), max_calls = 300,
                           refine = FALSE)
  expect_identical(the_run(more), the_run(direct))
})

# Runs `code` in a fresh R process that loads this tavelo, and returns its
# exit status.
run_in_child <- function(code) {
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  on.exit(unlink(script))
  withr::with_envvar(c(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep)),
                     system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                             stdout = FALSE, stderr = FALSE))
}

test_that("a run killed at any moment and continued from its checkpoint is the run never killed", {
  skip_on_cran()
  skip_on_os("windows")
  folder <- withr::local_tempdir()
  child_run <- function(kill_at, checkpoint, drawing) {
    sprintf('
      library(tavelo)
      calls <- 0
      fitness <- function(x) {
        calls <<- calls + 1
        if (calls == %d) tools::pskill(Sys.getpid(), tools::SIGKILL)
        sum((x - 0.2)^2) + if (%s) runif(1) * 1e-3 else 0
      }
      set.seed(11)
      forecasting_ga(fitness, lower = rep(-2, 4), upper = rep(2, 4), max_calls = 3000,
                     keep_evaluations = TRUE, checkpoint = "%s", checkpoint_every = %d)',
      kill_at, drawing, checkpoint, if (kill_at > 1500) 7L else 1L)
  }
  child_continue <- function(checkpoint, out, drawing) {
    sprintf('
      library(tavelo)
      fitness <- function(x) sum((x - 0.2)^2) + if (%s) runif(1) * 1e-3 else 0
      result <- continue_run("%s", fitness = fitness)
      saveRDS(list(result = result, seed = .Random.seed), "%s")',
      drawing, checkpoint, out)
  }
  for (drawing in c(TRUE, FALSE)) {
    set.seed(11)
    fitness <- function(x) sum((x - 0.2)^2) + if (drawing) runif(1) * 1e-3 else 0
    whole <- forecasting_ga(fitness, lower = rep(-2, 4), upper = rep(2, 4), max_calls = 3000,
                            keep_evaluations = TRUE)
    after_whole <- .Random.seed
    # In the first generations, between epochs, late in the generations and
    # in the refinement that ends the search.
    for (kill_at in c(45, 1100, 2400, 2950)) {
      checkpoint <- file.path(folder, sprintf("run-%d-%s.rds", kill_at, drawing))
      out <- file.path(folder, sprintf("out-%d-%s.rds", kill_at, drawing))
      expect_false(run_in_child(child_run(kill_at, checkpoint, drawing)) == 0,
                   info = kill_at)
      expect_true(file.exists(checkpoint), info = kill_at)
      expect_equal(run_in_child(child_continue(checkpoint, out, drawing)), 0, info = kill_at)
      continued <- readRDS(out)
      expect_identical(the_run(continued$result), the_run(whole),
                       info = paste(kill_at, drawing))
      expect_identical(continued$seed, after_whole, info = paste(kill_at, drawing))
    }
  }
})

test_that("a process killed while it writes a checkpoint leaves the last one whole", {
  skip_on_cran()
  skip_on_os("windows")
  path <- file.path(withr::local_tempdir(), "run.rds")
  payloads <- lapply(1:2, function(i) list(i = i, bulk = rep(as.double(i), 4e6)))
  tavelo:::write_run_file(payloads[[1]], path)
  for (attempt in 1:6) {
    writer <- parallel::mcparallel({
      repeat for (p in payloads) tavelo:::write_run_file(p, path)
    })
    Sys.sleep(0.05 + 0.07 * attempt)
    tools::pskill(writer$pid, tools::SIGKILL)
    suppressWarnings(parallel::mccollect(writer, wait = TRUE))
    kept <- readRDS(path)
    expect_true(identical(kept, payloads[[kept$i]]), info = attempt)
    # A kill leaves at most the one temporary file, which the next write
    # replaces and removes.
    parts <- list.files(dirname(path), pattern = "[.]part$", all.files = TRUE)
    expect_lte(length(parts), 1)
  }
  tavelo:::write_run_file(payloads[[2]], path)
  expect_identical(list.files(dirname(path), all.files = TRUE, no.. = TRUE), "run.rds")
})

test_that("the state of a run an error or an interrupt ended is kept and continues it", {
  plain <- function(x) sum(x^2)
  set.seed(4)
  whole <- forecasting_ga(plain, lower = rep(-1, 3), upper = rep(1, 3), generations = 40,
                          refine = FALSE)
  for (ending in names(endings)) {
    calls <- 0
    failing <- function(x) {
      calls <<- calls + 1
      if (calls == 300) endings[[ending]]()
      sum(x^2)
    }
    outcome <- run_until_it_ends(failing)
    expect_identical(outcome, ending)
    stopped <- last_run()
    expect_s3_class(stopped, "tavelo_run")
    expect_output(print(stopped), "generation: +12 \\(to be scored\\)")
    continued <- continue_run(stopped, fitness = plain)
    expect_identical(continued$population, whole$population, info = ending)
    expect_identical(continued$history, whole$history, info = ending)
    # The calls that answered before the end are counted once, and their
    # values are not asked for again.
    expect_equal(continued$fitness_calls, whole$fitness_calls, info = ending)
    expect_identical(continued$reused_values, whole$reused_values, info = ending)
  }
})

test_that("a run that fails inside a fitness call that drew goes on from where that call began", {
  drawing <- function(x) sum(x^2) + stats::runif(1) / 100
  set.seed(4)
  whole <- forecasting_ga(drawing, lower = rep(-1, 3), upper = rep(1, 3), generations = 40,
                          refine = FALSE)
  after_whole <- .Random.seed
  for (ending in names(endings)) {
    calls <- 0
    failing <- function(x) {
      calls <<- calls + 1
      if (calls == 300) {
        # Draws of the failed call: the call is made again on continuing,
        # and these must not shift the stream it draws from.
        stats::runif(3)
        endings[[ending]]()
      }
      drawing(x)
    }
    outcome <- run_until_it_ends(failing)
    expect_identical(outcome, ending)
    continued <- continue_run(last_run(), fitness = drawing)
    expect_identical(continued$population, whole$population, info = ending)
    expect_identical(continued$history, whole$history, info = ending)
    expect_identical(.Random.seed, after_whole, info = ending)
  }
})

test_that("a failing run writes its state to the checkpoint on the way out", {
  path <- file.path(withr::local_tempdir(), "run.rds")
  calls <- 0
  failing <- function(x) {
    calls <<- calls + 1
    if (calls == 100) stop("out of licences")
    sum(x^2)
  }
  set.seed(6)
  expect_error(forecasting_ga(failing, rep(-1, 2), rep(1, 2), generations = 30,
                              checkpoint = path, checkpoint_every = 1000),
               "out of licences")
  saved <- readRDS(path)
  expect_identical(saved$search$epoch$native$phase, "unscored")
  continued <- continue_run(path, fitness = function(x) sum(x^2))
  set.seed(6)
  expect_identical(continued$history,
                   forecasting_ga(function(x) sum(x^2), rep(-1, 2), rep(1, 2),
                                  generations = 30)$history)
})

test_that("continuing refuses what would not be the same run", {
  set.seed(1)
  result <- forecasting_ga(function(x) sum(x^2), c(a = -1, b = -1), c(1, 1), generations = 3)
  older <- result
  older$run$version <- "0.0.1"
  other_format <- result
  other_format$run$format <- 99L
  lacking <- result
  lacking$run$search$known <- NULL
  damaged <- result
  damaged$run$search$epoch$native$father[1] <- 2L
  cases <- list(
    refused("saved by tavelo 0.0.1 and this is tavelo", older),
    refused("remotes::install_version(\"tavelo\", \"0.0.1\")", older),
    refused("saved in the run format 99 (tavelo 0.1.0) and this tavelo (0.1.0) reads format 1",
            other_format),
    refused("`x` is damaged: its saved search lacks `known`.", lacking),
    refused("`upper` differs from the bounds the run was started with", result, upper = c(2, 1)),
    refused("`mutation_prob` cannot change when a run is continued", result, mutation_prob = 0.2),
    refused("must be named", result, 10),
    refused("`x` must be a checkpoint file, a result", list(1)),
    refused("does not exist", tempfile()),
    refused("`generations` must be", result, generations = -1),
    refused("the saved run is damaged", damaged, .class = NULL)
  )
  expect_refusals(cases, fun = continue_run)
  expect_no_error(continue_run(result, lower = c(a = -1, b = -1), generations = 4))
})

test_that("checkpoint arguments are checked before the run", {
  cases <- list(
    refused("`checkpoint` must be the path of a file", checkpoint = 3),
    refused("existing folder", checkpoint = file.path(tempfile(), "x.rds")),
    refused("must be a file, not the folder", checkpoint = tempdir()),
    refused("`checkpoint_every` needs `checkpoint`", checkpoint_every = 5),
    refused("`checkpoint_every` must be", checkpoint = tempfile(), checkpoint_every = 0)
  )
  expect_refusals(cases, base = list(fitness = function(x) sum(x^2), lower = -1, upper = 1))
})

# An ask/tell loop scored by `fitness` to its end, and the optimiser.
ask_tell_loop <- function(opt, fitness, rounds = Inf) {
  while (rounds > 0) {
    points <- ask(opt)
    if (nrow(points) == 0) break
    opt <- tell(opt, apply(points, 1, fitness))
    rounds <- rounds - 1
  }
  opt
}

test_that("an ask/tell loop is forecasting_ga()'s run, in its own random stream", {
  bumpy <- function(x) sum((x - 1)^2) + sum(abs(x))
  cases <- list(
    generations = list(generations = 20, refine = FALSE),
    budget_restarts_refined = list(max_calls = 1500),
    maximised = list(generations = 15, maximize = TRUE, refine = FALSE),
    named_genes = list(generations = 10, population_size = 12)
  )
  for (name in names(cases)) {
    settings <- cases[[name]]
    fitness <- if (isTRUE(settings$maximize)) function(x) -bumpy(x) else bumpy
    bounds <- list(lower = c(a = -5, b = -5, c = -5), upper = rep(5, 3))
    opt <- do.call(forecasting_optimizer, c(bounds, settings, seed = 1))
    set.seed(99)
    before <- .Random.seed
    opt <- ask_tell_loop(opt, fitness)
    expect_identical(.Random.seed, before, info = name)
    # The loop asks in batches, so its refinement is L-BFGS-B's, as a run
    # scored in batches would take.
    set.seed(1)
    direct <- withr::with_options(list(tavelo.local_solver = "lbfgsb"),
                                  do.call(forecasting_ga, c(list(fitness), bounds, settings)))
    expect_identical(the_run(finish(opt)), the_run(direct), info = name)
  }
})

test_that("the same seed and the same told values give the same asks, also after saveRDS()", {
  f <- function(x) sum(x^2)
  first <- ask_tell_loop(forecasting_optimizer(rep(-1, 2), rep(1, 2), seed = 5), f, 4)
  path <- tempfile(fileext = ".rds")
  saveRDS(first, path)
  again <- readRDS(path)
  expect_identical(ask(again), ask(first))
  second <- ask_tell_loop(forecasting_optimizer(rep(-1, 2), rep(1, 2), seed = 5), f, 4)
  expect_identical(ask(second), ask(first))
  expect_match(rownames(ask(first))[1], "^p[0-9]+$")
  expect_identical(colnames(ask(first)), c("x1", "x2"))
})

test_that("a point told as NA ranks last, and finish() gives the search so far", {
  opt <- forecasting_optimizer(rep(-1, 2), rep(1, 2), population_size = 10, seed = 2,
                               refine = FALSE)
  points <- ask(opt)
  values <- rowSums(points^2)
  values[3] <- NA
  opt <- tell(opt, setNames(rev(values), rev(rownames(points))))
  opt <- ask_tell_loop(opt, function(x) sum(x^2), 3)
  result <- finish(opt)
  expect_s3_class(result, "forecasting_ga")
  expect_equal(nrow(result$history), 4)
  expect_equal(result$history$best[1], min(values, na.rm = TRUE))
})

test_that("ask and tell refuse what they cannot use", {
  opt <- forecasting_optimizer(rep(-1, 2), rep(1, 2), seed = 3, generations = 1)
  cases <- list(
    list(quote(forecasting_optimizer(rep(-1, 2), rep(1, 2), cluster = 2)),
         "`cluster` is not taken by forecasting_optimizer()"),
    list(quote(forecasting_optimizer(rep(-1, 2), rep(1, 2), 30)), "must be named"),
    list(quote(forecasting_optimizer(rep(-1, 2), rep(1, 2), populaton_size = 3)),
         "`populaton_size` is not a setting"),
    list(quote(forecasting_optimizer(rep(-1, 2), rep(1, 2), population_size = 0)),
         "`population_size` must be"),
    list(quote(tell(opt, 1:3)), "one number per point asked (30)"),
    list(quote(tell(opt, rep("a", 30))), "one number per point asked"),
    list(quote(ask(list())), "`opt` must be an optimiser"),
    list(quote(finish(opt)), "nothing has been told yet")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "tavelo_error_argument",
                 info = deparse(case[[1]]))
  }
  done <- ask_tell_loop(opt, function(x) sum(x^2))
  expect_equal(nrow(ask(done)), 0)
  expect_error(tell(done, numeric(0)), "the search has ended", class = "tavelo_error_argument")
})

test_that("a run continued on workers is the run made at once without them", {
  skip_on_cran()
  skip_if_not_installed("mirai", "2.0.0")
  f <- function(x) sum((x - 0.3)^2)
  set.seed(5)
  short <- forecasting_ga(f, rep(-1, 3), rep(1, 3), generations = 10, refine = FALSE,
                          cluster = 2)
  continued <- continue_run(short, generations = 25, cluster = 2)
  set.seed(5)
  direct <- forecasting_ga(f, rep(-1, 3), rep(1, 3), generations = 25, refine = FALSE)
  expect_identical(the_run(continued), the_run(direct))
})
