# Where two features meet: a run saved, continued, stopped or scored by its
# caller keeps what each feature promises on its own (counts, files, the
# last failed run, the names of what failed).

sphere <- function(x) sum(x^2)
sphere_rows <- function(m) rowSums(m^2)

# A fitness that notes the bits of every point it is called at.
counting_fitness <- function(value = function(x) sum((x - 0.3)^2)) {
  seen <- new.env()
  seen$keys <- character(0)
  fitness <- function(x) {
    seen$keys <- c(seen$keys, paste(sprintf("%a", x), collapse = " "))
    value(x)
  }
  list(fitness = fitness, seen = seen)
}

test_that("no point is scored twice across integer genes, the refinement and restarts", {
  # -0 and 0 are one whole number; a point the refinement or the integer
  # steps scored is known to the later rounds' generations.
  cases <- list(
    list(label = "all integer, [-2, 2]^3", lower = rep(-2, 3), upper = rep(2, 3), integer = 1:3,
         max_calls = 219),
    list(label = "one integer gene", lower = rep(-2, 3), upper = rep(2, 3), integer = 2,
         max_calls = 600),
    list(label = "no integer gene", lower = rep(-1, 2), upper = rep(1, 2), integer = NULL,
         max_calls = 800))
  # Also scored a matrix at a time, where the refinement's gradients are
  # one batch each.
  for (vectorized in c(FALSE, TRUE)) for (case in cases) {
    label <- paste(case$label, if (vectorized) "vectorised")
    counted <- counting_fitness()
    fitness <- if (vectorized) function(m) apply(m, 1, counted$fitness) else counted$fitness
    set.seed(1)
    result <- suppressWarnings(
      forecasting_ga(fitness, case$lower, case$upper, integer = case$integer,
                     max_calls = case$max_calls, population_size = 8, restart_after = 3,
                     vectorized = vectorized, progress = FALSE))
    keys <- counted$seen$keys
    expect_false(anyDuplicated(keys) > 0, label = label)
    if (length(case$integer) == 3) {
      expect_false(any(grepl("-0x0p+0", keys, fixed = TRUE)), label = label)
    }
    expect_identical(result$fitness_calls, length(keys), label = label)
    expect_gt(result$refine_calls, 0, label = label)
    expect_gte(result$reused_values, 0)
  }
})

test_that("a checkpoint that cannot be written costs the file, never the run", {
  folder <- withr::local_tempdir()
  gone <- file.path(folder, "gone")
  dir.create(gone)
  path <- file.path(gone, "run.rds")
  calls <- 0
  fitness <- function(x) {
    calls <<- calls + 1
    if (calls == 100) unlink(gone, recursive = TRUE)
    sum(x^2)
  }
  set.seed(1)
  warnings <- character(0)
  result <- withCallingHandlers(
    forecasting_ga(fitness, rep(-1, 2), rep(1, 2), generations = 20, refine = FALSE,
                   checkpoint = path, checkpoint_every = 2, progress = FALSE),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  set.seed(1)
  plain <- forecasting_ga(sphere, rep(-1, 2), rep(1, 2), generations = 20, refine = FALSE,
                          progress = FALSE)
  expect_identical(result$population, plain$population)
  # One warning while the run goes on, one for the file it could not leave.
  expect_length(warnings, 2)
  expect_match(warnings[1], "the checkpoint could not be written to .*run goes on")
  expect_match(warnings[2], "at the end of the run .*which is returned")
  expect_false(any(grepl("monitor", warnings)))
})

test_that("a continued run goes on writing its checkpoint, and leaves no temporary file", {
  folder <- withr::local_tempdir()
  path <- file.path(folder, "run.rds")
  saved_generation <- function(file) {
    search <- readRDS(file)$search
    search$epoch$generations_before + search$epoch$native$generation
  }
  set.seed(1)
  first <- forecasting_ga(sphere, rep(-1, 2), rep(1, 2), generations = 10, refine = FALSE,
                          checkpoint = path, progress = FALSE)
  expect_identical(saved_generation(path), 10L)
  from_file <- continue_run(path, generations = 20, progress = FALSE)
  expect_identical(saved_generation(path), 20L)
  from_result <- continue_run(from_file, generations = 30, progress = FALSE)
  expect_identical(saved_generation(path), 30L)
  other <- file.path(folder, "other.rds")
  continue_run(from_result, generations = 35, checkpoint = other, progress = FALSE)
  expect_identical(saved_generation(other), 35L)
  expect_identical(saved_generation(path), 30L)
  continue_run(from_result, generations = 40, checkpoint = NULL, progress = FALSE)
  expect_identical(saved_generation(path), 30L)
  expect_identical(sort(list.files(folder, all.files = TRUE, no.. = TRUE)),
                   c("other.rds", "run.rds"))
})

test_that("a run's failed callback is named as the one that failed", {
  cases <- list(
    list(label = "constraints in the generations",
         constraints = function(x) stop("no such design"),
         message = "^the constraints function failed for chromosome 1 of generation 0: no such design"),
    list(label = "fitness beside constraints",
         fitness = function(x) stop("simulator down"), constraints = function(x) x[1],
         message = "^the fitness function failed for chromosome 1 of generation 0: simulator down"))
  for (case in cases) {
    error <- tryCatch(
      forecasting_ga(case$fitness %||% sphere, rep(-1, 2), rep(1, 2), max_calls = 100,
                     constraints = case$constraints, progress = FALSE),
      error = function(e) e)
    expect_match(conditionMessage(error), case$message, label = case$label)
  }
  calls <- 0
  late <- function(x) {
    calls <<- calls + 1
    if (calls > 200) stop("broke late")
    x[1] + x[2]
  }
  error <- tryCatch(
    forecasting_ga(sphere, rep(-1, 2), rep(1, 2), max_calls = 400, population_size = 10,
                   generations = 10, constraints = late, progress = FALSE),
    error = function(e) e)
  expect_match(conditionMessage(error), "^the constraints function failed")
  expect_identical(error$callback, "constraints")
})

test_that("a Hessian the fitness cannot give costs the Hessian, not the result", {
  calls <- 0
  failing_after_search <- function(x) {
    calls <<- calls + 1
    if (calls > 300) stop("licence expired")
    sum(x^2)
  }
  set.seed(2)
  expect_warning(
    result <- forecasting_ga(failing_after_search, rep(-1, 2), rep(1, 2), max_calls = 300,
                             hessian = TRUE, progress = FALSE),
    "the Hessian could not be measured.*licence expired")
  expect_s3_class(result, "forecasting_ga")
  expect_null(result$hessian)
  expect_identical(result$fitness_calls, 300L)
})

test_that("rows cut by row_timeout stay counted when the run is continued", {
  skip_on_cran()
  calls <- 0
  fitness <- function(x) {
    calls <<- calls + 1
    if (calls %in% c(3, 22)) {
      until <- Sys.time() + 0.5
      while (Sys.time() < until) NULL
    }
    if (calls == 20) stop("interrupted on purpose")
    sum(x^2)
  }
  set.seed(3)
  expect_error(forecasting_ga(fitness, rep(-1, 2), rep(1, 2), population_size = 10,
                              generations = 10, refine = FALSE, row_timeout = 0.2,
                              progress = FALSE),
               "interrupted on purpose")
  expect_warning(continued <- continue_run(last_run(), progress = FALSE),
                 "2 rows took longer than `row_timeout`")
  expect_identical(continued$timed_out_rows, 2L)
})

test_that("a run stopped by its monitor continues with another monitor", {
  set.seed(4)
  stopped <- forecasting_ga(sphere, rep(-1, 2), rep(1, 2), generations = 30, refine = FALSE,
                            monitor = function(generation, ...) generation < 5,
                            progress = FALSE)
  expect_identical(stopped$stop_reason, "monitor")
  continued <- continue_run(stopped, monitor = FALSE, progress = FALSE)
  set.seed(4)
  whole <- forecasting_ga(sphere, rep(-1, 2), rep(1, 2), generations = 30, refine = FALSE,
                          progress = FALSE)
  expect_identical(continued$population, whole$population)
  expect_identical(continued$history, whole$history)
  expect_error(continue_run(stopped, constraints = function(x) x[1]),
               "`constraints` cannot be added", class = "tavelo_error_argument")
})

test_that("ask and tell leave last_run() alone and read told values by their names", {
  try(forecasting_ga(function(x) stop("mine"), rep(-1, 2), rep(1, 2), generations = 3,
                     progress = FALSE), silent = TRUE)
  failed <- last_run()
  expect_s3_class(failed, "tavelo_run")
  opt <- forecasting_optimizer(c(-1, -1), c(1, 1), population_size = 4, max_calls = 24,
                               seed = 1)
  points <- ask(opt)
  expect_identical(last_run(), failed)
  values <- sphere_rows(points)
  by_position <- tell(opt, unname(values))
  by_name <- tell(opt, rev(values))
  expect_identical(ask(by_name), ask(by_position))
  for (names in list(paste0("q", 1:4), c("p1", "p2", "p3", "p3"), c("p2", "p3", "p4", "p5"))) {
    expect_error(tell(opt, stats::setNames(values, names)),
                 "its names are not those of the points asked",
                 class = "tavelo_error_argument", info = paste(names, collapse = " "))
  }
  expect_identical(last_run(), failed)
})

test_that("a run scored through ask and tell continues with a fitness R can call", {
  opt <- forecasting_optimizer(c(-1, -1), c(1, 1), population_size = 4, max_calls = 24,
                               seed = 1)
  repeat {
    points <- ask(opt)
    if (nrow(points) == 0) break
    opt <- tell(opt, sphere_rows(points))
  }
  told <- finish(opt)
  expect_error(continue_run(told, max_calls = 40),
               "scored by its caller through ask\\(\\) and tell\\(\\)",
               class = "tavelo_error_argument")
  one_point <- continue_run(told, max_calls = 60, fitness = sphere, progress = FALSE)
  rows <- continue_run(told, max_calls = 60, fitness = sphere_rows, vectorized = TRUE,
                       progress = FALSE)
  expect_identical(one_point$fitness_calls, 60L)
  expect_identical(one_point$population, rows$population)
  expect_identical(one_point$solution, rows$solution)
})

test_that("a run stopped inside its refinement continues as the run that never stopped", {
  # A fitness that draws, so that a refinement made again from the wrong
  # random state, or a point scored twice, shows in the answer.
  draws <- function(x) sum((x - 0.2)^2) + 1e-9 * stats::runif(1)
  draws_rows <- function(m) rowSums((m - 0.2)^2) + 1e-9 * stats::runif(nrow(m))
  features <- list(
    plain = list(),
    vectorized = list(vectorized = TRUE),
    integer = list(integer = 3),
    constraints = list(constraints = function(x) x[1] + x[2] - 0.2))
  stops <- list(
    error = function() stop("the simulator crashed"),
    interrupt = function() {
      tools::pskill(Sys.getpid(), tools::SIGINT)
      Sys.sleep(2)
    })
  if (nzchar(Sys.getenv("TAVELO_UNDER_VALGRIND"))) stops$interrupt <- NULL
  run <- function(fitness, feature) {
    suppressWarnings(do.call(forecasting_ga, c(
      list(fitness, rep(-1, 3), rep(1, 3), max_calls = 1500, keep_evaluations = TRUE,
           progress = FALSE), feature)))
  }
  for (name in names(features)) {
    feature <- features[[name]]
    value <- if (isTRUE(feature$vectorized)) draws_rows else draws
    made <- 0
    counting <- function(x) {
      answer <- value(x)
      made <<- made + NROW(if (is.matrix(x)) x else 1)
      answer
    }
    set.seed(5)
    whole <- run(counting, feature)
    after_whole <- .Random.seed
    expect_identical(whole$fitness_calls, as.integer(made), info = name)
    expect_gt(whole$refine_calls, 20)
    # Well inside the first round's refinement.
    stop_at <- which(whole$evaluations$origin == "refinement")[10]
    for (ending in names(stops)) {
      label <- paste(name, ending)
      made <- 0
      failing <- function(x) {
        if (made + NROW(if (is.matrix(x)) x else 1) >= stop_at) stops[[ending]]()
        counting(x)
      }
      set.seed(5)
      outcome <- tryCatch(run(failing, feature), error = function(e) "error",
                          interrupt = function(e) "interrupt")
      expect_identical(outcome, ending, info = label)
      continued <- suppressWarnings(continue_run(last_run(), fitness = counting,
                                                 progress = FALSE))
      expect_identical(continued$population, whole$population, info = label)
      expect_identical(continued$solution, whole$solution, info = label)
      expect_identical(continued$history, whole$history, info = label)
      expect_identical(.Random.seed, after_whole, info = label)
      expect_identical(continued$fitness_calls, as.integer(made), info = label)
      expect_identical(continued$refine_calls, whole$refine_calls, info = label)
      expect_identical(continued$evaluations, whole$evaluations, info = label)
    }
  }
})

test_that("the archive has one row per call, labelled, however the run was stopped and continued", {
  shifted <- function(x) sum((x - 0.1)^2)
  set.seed(1)
  whole <- forecasting_ga(shifted, rep(-1, 3), rep(1, 3), max_calls = 1200,
                          keep_evaluations = TRUE, progress = FALSE)
  # Stopped within a pass of the generations: the pass's answered calls keep
  # their labels.
  calls <- 0
  failing <- function(x) {
    calls <<- calls + 1
    if (calls == 500) stop("the simulator crashed")
    shifted(x)
  }
  set.seed(1)
  expect_error(forecasting_ga(failing, rep(-1, 3), rep(1, 3), max_calls = 1200,
                              keep_evaluations = TRUE, progress = FALSE),
               "the simulator crashed")
  continued <- expect_no_warning(continue_run(last_run(), fitness = shifted,
                                              progress = FALSE))
  expect_identical(continued$evaluations, whole$evaluations)
  # A finished run continued keeps its refinement's rows, and the Hessian's
  # calls are rows of their own.
  set.seed(1)
  short <- forecasting_ga(shifted, rep(-1, 3), rep(1, 3), max_calls = 1200,
                          keep_evaluations = TRUE, hessian = TRUE, progress = FALSE)
  expect_identical(nrow(short$evaluations), short$fitness_calls + short$hessian_calls)
  expect_identical(sum(short$evaluations$origin == "hessian"), short$hessian_calls)
  longer <- continue_run(short, max_calls = 2500, progress = FALSE)
  expect_identical(nrow(longer$evaluations), longer$fitness_calls + longer$hessian_calls)
  expect_identical(longer$evaluations[seq_len(short$fitness_calls), ],
                   short$evaluations[seq_len(short$fitness_calls), ])
  expect_false(anyNA(longer$evaluations$origin))
  expect_false(any(longer$evaluations$origin == "generations"))
})

test_that("a pass the budget cut, stopped and continued, spends the budget once", {
  # 95 calls at population 20 end inside a pass; stops before it, within it
  # and twice within it (the second stop after the first continuation).
  made <- 0
  counting <- function(x) {
    made <<- made + 1
    sum(x^2)
  }
  failing_at <- function(stop_at) function(x) {
    if (made + 1 == stop_at) stop("the simulator crashed")
    counting(x)
  }
  run <- function(fitness) {
    forecasting_ga(fitness, rep(-5, 4), rep(5, 4), population_size = 20, max_calls = 95,
                   refine = FALSE, progress = FALSE)
  }
  set.seed(3)
  whole <- run(counting)
  for (stops in list(70, 90, 94, c(88, 93))) {
    made <- 0
    set.seed(3)
    expect_error(run(failing_at(stops[1])), "the simulator crashed")
    for (stop_at in stops[-1]) {
      expect_error(continue_run(last_run(), fitness = failing_at(stop_at), progress = FALSE),
                   "the simulator crashed")
    }
    continued <- continue_run(last_run(), fitness = counting, progress = FALSE)
    label <- paste(stops, collapse = " then ")
    expect_identical(made, 95, info = label)
    expect_identical(continued$fitness_calls, 95L, info = label)
    expect_identical(continued$population, whole$population, info = label)
    expect_identical(continued$history, whole$history, info = label)
  }
})

test_that("a noisy run stopped within a pass, or continued when finished, calls nothing twice", {
  noisy_sphere <- function(x) sum(x^2) + stats::rnorm(1, sd = 0.01)
  made <- 0
  counting <- function(x) {
    made <<- made + 1
    noisy_sphere(x)
  }
  run <- function(fitness) {
    forecasting_ga(fitness, rep(-1, 2), rep(1, 2), max_calls = 280, noisy = TRUE,
                   population_size = 10, progress = FALSE)
  }
  set.seed(1)
  whole <- run(counting)
  after_whole <- .Random.seed
  for (stop_at in c(5, 55, 200)) {
    made <- 0
    failing <- function(x) {
      if (made + 1 == stop_at) stop("the simulator crashed")
      counting(x)
    }
    set.seed(1)
    expect_error(run(failing), "the simulator crashed")
    continued <- continue_run(last_run(), fitness = counting, progress = FALSE)
    expect_identical(continued$population, whole$population, info = stop_at)
    expect_identical(continued$solution, whole$solution, info = stop_at)
    expect_identical(.Random.seed, after_whole, info = stop_at)
    expect_identical(continued$fitness_calls, as.integer(made), info = stop_at)
    expect_identical(continued$reused_values, 0L, info = stop_at)
  }
  made <- 0
  again <- continue_run(whole, max_calls = 280, fitness = counting, progress = FALSE)
  expect_identical(made, 0)
  expect_identical(again$fitness_calls, 280L)
  expect_identical(again$solution, whole$solution)
  expect_identical(again$reused_values, 0L)
})

test_that("every error of the package's own is a tavelo_error, and a classed answer is one rule", {
  set.seed(1)
  short <- forecasting_ga(sphere, rep(-1, 2), rep(1, 2), generations = 3, refine = FALSE,
                          progress = FALSE)
  damaged <- short$run
  damaged$search$epoch$native$genes <- "not a matrix"
  cases <- list(
    argument = list(quote(forecasting_ga(sphere, 1, 0)), "tavelo_error_argument"),
    callback = list(quote(forecasting_ga(function(x) "a", rep(-1, 2), rep(1, 2),
                                         generations = 1, progress = FALSE)),
                    "tavelo_error_callback"),
    in_progress = list(quote(forecasting_ga(function(x) {
      forecasting_ga(sphere, rep(-1, 2), rep(1, 2), generations = 1)
    }, rep(-1, 2), rep(1, 2), generations = 1, progress = FALSE)), NA),
    native = list(quote(continue_run(damaged, progress = FALSE)), "tavelo_error_native"))
  for (name in names(cases)) {
    error <- tryCatch(eval(cases[[name]][[1]]), error = function(e) e)
    expect_s3_class(error, "tavelo_error")
    if (!is.na(cases[[name]][[2]])) expect_s3_class(error, cases[[name]][[2]])
  }
  # A fitness of the population matrix that answers a classed numeric vector
  # is read alike by the generations and by the refinement.
  classed_rows <- function(m) structure(rowSums((m - 0.3)^2), class = "measured")
  set.seed(2)
  result <- forecasting_ga(classed_rows, rep(-1, 2), rep(1, 2), max_calls = 600,
                           vectorized = TRUE, progress = FALSE)
  expect_gt(result$refine_calls, 0)
  expect_lt(result$fitness, 1e-12)
})

test_that("last_run() holds the best point so far under a result's names", {
  calls <- 0
  failing <- function(x) {
    calls <<- calls + 1
    if (calls == 150) stop("the simulator crashed")
    sum((x - 0.2)^2)
  }
  set.seed(3)
  expect_error(forecasting_ga(failing, c(a = -1, b = -1), c(a = 1, b = 1), generations = 40,
                              maximize = FALSE, progress = FALSE))
  stopped <- last_run()
  expect_named(stopped$solution, c("a", "b"))
  expect_identical(coef(stopped), stopped$solution)
  expect_identical(stopped$fitness, sum((stopped$solution - 0.2)^2))
  # In the fitness's own sign when maximising, and the best of what was scored.
  calls <- 0
  peak <- function(x) {
    calls <<- calls + 1
    if (calls == 150) stop("the simulator crashed")
    -sum((x - 0.2)^2)
  }
  set.seed(3)
  expect_error(forecasting_ga(peak, c(a = -1, b = -1), c(a = 1, b = 1), generations = 40,
                              maximize = TRUE, keep_evaluations = TRUE, progress = FALSE))
  stopped <- last_run()
  expect_identical(stopped$fitness, -sum((stopped$solution - 0.2)^2))
  expect_identical(stopped$fitness, max(stopped$search$log$values * -1))
  expect_output(print(stopped), paste("best fitness:", format(stopped$fitness, digits = 6)),
                fixed = TRUE)
  # Its population starts a new run that a corrected fitness scores whole.
  expect_identical(dim(stopped$population), c(30L, 2L))
  expect_identical(colnames(stopped$population), c("a", "b"))
  calls <- 0
  fixed <- function(x) {
    calls <<- calls + 1
    sum((x - 0.3)^2)
  }
  set.seed(5)
  again <- forecasting_ga(fixed, c(a = -1, b = -1), c(a = 1, b = 1), generations = 2,
                          refine = FALSE, suggestions = stopped$population, progress = FALSE,
                          keep_evaluations = TRUE)
  # Each of its points is scored once, in its order, by the new fitness.
  founders <- unique(unname(stopped$population))
  expect_identical(unname(as.matrix(again$evaluations[seq_len(nrow(founders)), c("a", "b")])),
                   founders)
  expect_identical(again$evaluations$fitness[seq_len(nrow(founders))],
                   apply(founders, 1, function(x) sum((x - 0.3)^2)))
  expect_identical(again$fitness, min(again$evaluations$fitness))
})

test_that("ask and tell take a noisy score: every ask a fresh observation, averaged", {
  told <- list()
  opt <- forecasting_optimizer(c(-1, -1), c(1, 1), noisy = TRUE, population_size = 6,
                               max_calls = 120, seed = 1)
  expect_false(opt$arguments$settings$refine)
  rounds <- 0
  set.seed(9)
  repeat {
    points <- ask(opt)
    if (nrow(points) == 0) break
    rounds <- rounds + 1
    # The whole population is asked, a point as often as it is held.
    expect_identical(nrow(points), 6L)
    values <- rowSums(points^2) + stats::rnorm(nrow(points), sd = 0.01)
    for (i in seq_len(nrow(points))) {
      key <- paste(sprintf("%a", points[i, ]), collapse = " ")
      told[[key]] <- c(told[[key]], values[[i]])
    }
    opt <- tell(opt, values)
  }
  result <- finish(opt)
  expect_identical(rounds, 20)
  expect_identical(result$fitness_calls, 120L)
  expect_identical(result$reused_values, 0L)
  # The answer's value is the mean of all it was told there.
  key <- paste(sprintf("%a", unname(result$solution)), collapse = " ")
  expect_equal(result$fitness, mean(told[[key]]))
})
