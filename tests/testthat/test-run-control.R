# Run control: stopping rules, start points, maximisation, the messages for
# bad callback answers, named genes, small populations and errors raised
# inside callbacks. Argument refusals are in test-validation.R, the monitor
# and the progress bar in test-monitor.R, plots in test-methods.R.

sphere <- function(x) sum(x^2)
run_sphere <- function(..., seed = 7) {
  set.seed(seed)
  forecasting_ga(sphere, rep(-1, 3), rep(1, 3), refine = FALSE, ...)
}

test_that("each stopping rule ends the run at the first generation where it holds", {
  stalled_for <- function(best, tolerance) {
    # Generations since the last improvement by more than the tolerance.
    reference <- best[1]
    stalled <- 0
    for (value in best[-1]) {
      if (reference - value > tolerance * (abs(reference) + tolerance)) {
        reference <- value
        stalled <- 0
      } else {
        stalled <- stalled + 1
      }
    }
    stalled
  }
  cases <- list(
    list(args = list(target = 1e-4), reason = "target",
         holds = function(h) h$best <= 1e-4),
    list(args = list(stall_generations = 5, stall_tolerance = 1e-3), reason = "stall",
         holds = function(h) vapply(seq_along(h$best), function(g) stalled_for(h$best[1:g], 1e-3),
                                    numeric(1)) >= 5),
    list(args = list(monitor = function(generation, best, mean, median) generation < 9),
         reason = "monitor", holds = function(h) h$generation >= 9)
  )
  for (case in cases) {
    stopped <- do.call(run_sphere, case$args)
    history <- stopped$history
    expect_identical(stopped$stop_reason, case$reason)
    holds <- case$holds(history)
    expect_true(holds[nrow(history)])
    expect_false(any(holds[-nrow(history)]))
    # The stopped run is the run of that many generations.
    cut <- run_sphere(generations = nrow(history) - 1)
    expect_identical(stopped$population, cut$population)
    expect_identical(stopped$population_fitness, cut$population_fitness)
    expect_identical(stopped$history, cut$history)
    expect_identical(cut$stop_reason, "generations")
  }
})

test_that("a time limit ends the run with a complete result", {
  slow <- function(x) {
    Sys.sleep(0.002)
    sum(x^2)
  }
  set.seed(8)
  started <- proc.time()[["elapsed"]]
  stopped <- forecasting_ga(slow, rep(-1, 2), rep(1, 2), population_size = 10,
                            generations = 10000, time_limit = 0.3)
  expect_lt(proc.time()[["elapsed"]] - started, 5)
  expect_identical(stopped$stop_reason, "time_limit")
  expect_identical(stopped$refine_calls, 0L)
  generations <- nrow(stopped$history) - 1
  set.seed(8)
  cut <- forecasting_ga(slow, rep(-1, 2), rep(1, 2), population_size = 10,
                        generations = generations, refine = FALSE)
  expect_identical(stopped$population, cut$population)
})

test_that("a target met by the refinement ends it there", {
  set.seed(9)
  result <- forecasting_ga(sphere, rep(-1, 3), rep(1, 3), generations = 5, target = 1e-6)
  # The generations ran out; the refinement met the target.
  expect_identical(c(result$stop_reason, result$refine_status), c("generations", "target"))
  expect_gt(result$refine_calls, 0)
  expect_lte(result$fitness, 1e-6)
  set.seed(9)
  further <- forecasting_ga(sphere, rep(-1, 3), rep(1, 3), generations = 5)
  expect_identical(further$refine_status, "converged")
  expect_gt(further$refine_calls, result$refine_calls)
})

test_that("suggestions replace the first founders and leave the draws as they were", {
  points <- rbind(c(0.5, -0.5, 0.25), c(0, 0, 0))
  plain <- run_sphere(generations = 0)
  after_plain <- .Random.seed
  seeded <- run_sphere(generations = 0, suggestions = points)
  expect_identical(.Random.seed, after_plain)
  rows <- function(m) apply(m, 1, paste, collapse = " ")
  expect_true(all(rows(points) %in% rows(seeded$population)))
  expect_identical(length(intersect(rows(plain$population), rows(seeded$population))), 28L)
  one_point <- run_sphere(generations = 0, suggestions = c(0, 0, 0))
  expect_identical(one_point$fitness, 0)

  bad <- list(
    list(value = c(0, 0), message = "`suggestions` must have 3 columns, one per gene"),
    list(value = rbind(c(0, 0, 2)), message = "`suggestions` must lie within the bounds, but row 1 has 2 for gene 3 (bounds -1 to 1)."),
    list(value = c(0, NA, 0), message = "`suggestions` must contain only finite values (row 1, gene 2)."),
    list(value = matrix(0, 31, 3), message = "`suggestions` must have at most `population_size` (30) rows, not 31."),
    list(value = "0", message = "`suggestions` must be a numeric vector or matrix")
  )
  for (case in bad) {
    expect_error(run_sphere(suggestions = case$value), case$message, fixed = TRUE)
  }
})

test_that("maximisation is the minimisation of the negated fitness, reported in its own sign", {
  peak <- function(x) 1 - sum((x - 0.3)^2)
  set.seed(10)
  maximised <- forecasting_ga(peak, rep(-1, 2), rep(1, 2), maximize = TRUE, max_calls = 2000,
                              target = 0.999)
  set.seed(10)
  minimised <- forecasting_ga(function(x) -peak(x), rep(-1, 2), rep(1, 2), max_calls = 2000,
                              target = -0.999)
  expect_identical(maximised$population, minimised$population)
  expect_identical(maximised$population_fitness, -minimised$population_fitness)
  expect_identical(maximised$fitness, -minimised$fitness)
  expect_identical(maximised$history$best, -minimised$history$best)
  expect_identical(maximised$history$median, -minimised$history$median)
  expect_identical(maximised$stop_reason, "target")
  expect_gte(maximised$fitness, 0.999)
  expect_identical(coef(maximised), maximised$solution)
  expect_output(print(maximised), "Best fitness (maximised):", fixed = TRUE)
  expect_identical(summary(maximised)$improved_at,
                   tavelo:::improvement_generations(minimised$history$best))
})

test_that("bad callback answers are refused in a sentence that names them", {
  fitness_cases <- list(
    list(answer = c(1, 2), says = "returned 2 values"),
    list(answer = "1", says = "returned a character value of length 1"),
    list(answer = NULL, says = "returned NULL"),
    list(answer = list(1), says = "returned a list value of length 1"),
    list(answer = 1i, says = "returned a complex number"),
    list(answer = sum, says = "returned a builtin value")
  )
  for (case in fitness_cases) {
    # The fifth call is the first chromosome of generation 1.
    calls <- 0
    answer <- case$answer
    fitness <- function(x) {
      calls <<- calls + 1
      if (calls == 5) answer else sum(x^2)
    }
    expect_error(forecasting_ga(fitness, rep(-1, 2), rep(1, 2), population_size = 4,
                                noisy = TRUE),
                 paste0("the fitness function ", case$says,
                        " for chromosome 1 of generation 1; it must return a single number"),
                 fixed = TRUE)
  }
  rows_cases <- list(
    list(fitness = function(m) rowSums(m) * 1i, says = "it returned 4 complex numbers"),
    list(fitness = function(m) 1, says = "it returned 1 value"),
    list(fitness = function(m) NULL, says = "it returned NULL")
  )
  for (case in rows_cases) {
    expect_error(forecasting_ga(case$fitness, rep(-1, 2), rep(1, 2), population_size = 4,
                                vectorized = TRUE),
                 paste("the fitness function must return 4 numbers, one per row of the",
                       "population matrix;", case$says), fixed = TRUE)
  }
  forecast_cases <- list(
    list(answer = NULL, says = "returned NULL"),
    list(answer = letters[1:2], says = "returned a character of length 2"),
    list(answer = list(1, 2), says = "returned a list of length 2"),
    list(answer = c(1i, 2i), says = "returned a complex of length 2"),
    list(answer = 1, says = "returned 1 value")
  )
  for (case in forecast_cases) {
    answer <- case$answer
    expect_error(forecasting_ga(sphere, rep(-1, 2), rep(1, 2), population_size = 4,
                                forecast = function(...) answer),
                 paste0("the forecast function ", case$says, " in generation 0"), fixed = TRUE)
  }
})

test_that("a run without any finite fitness warns", {
  expect_warning(forecasting_ga(function(x) NA, -1, 1, generations = 2),
                 "the fitness function returned no finite value in the whole run")
  expect_warning(forecasting_ga(function(x) Inf, -1, 1, generations = 2),
                 "no finite value")
})

test_that("named bounds give the fitness named genes", {
  by_name <- function(p) (p[["rate"]] - 0.2)^2 + (p["shift"] + 0.1)^2
  set.seed(13)
  result <- forecasting_ga(by_name, c(rate = -1, shift = -1), c(1, 1), max_calls = 2000)
  expect_equal(unname(result$solution), c(0.2, -0.1), tolerance = 1e-6)
  expect_identical(names(result$solution), c("rate", "shift"))
  by_column <- function(m) (m[, "rate"] - 0.2)^2 + (m[, "shift"] + 0.1)^2
  set.seed(13)
  rows <- forecasting_ga(by_column, c(-1, -1), c(rate = 1, shift = 1), max_calls = 2000,
                         vectorized = TRUE)
  expect_equal(unname(rows$solution), c(0.2, -0.1), tolerance = 1e-6)
  expect_error(forecasting_ga(by_name, c(rate = -1, shift = -1), c(shift = 1, rate = 1)),
               "`lower` and `upper` must have the same names, or only one of them names; they differ at position 1 (`rate` and `shift`).",
               fixed = TRUE, class = "tavelo_error_argument")
})

test_that("small populations run, and settings that leave no children say so", {
  for (size in 1:3) {
    result <- suppressWarnings(forecasting_ga(sphere, -1, 1, population_size = size,
                                              generations = 2, refine = FALSE,
                                              elitism = if (size == 3) 1 else NULL))
    expect_length(result$population_fitness, size)
  }
  expect_warning(forecasting_ga(sphere, -1, 1, population_size = 3, elitism = 2, generations = 1),
                 "`population_size` = 3 with `elitism` = 2 leaves no place for children")
  expect_error(forecasting_ga(sphere, -1, 1, population_size = 3, elitism = 5),
               "`elitism` must be below `population_size` (3), so at most 2, not 5.", fixed = TRUE)
  expect_silent(forecasting_ga(sphere, -1, 1, population_size = 2, generations = 1))
})

test_that("errors raised inside a callback keep their class and say where they happened", {
  custom <- structure(class = c("model_failure", "error", "condition"),
                      list(message = "model failed to converge", call = NULL))
  failing_at <- function(n) {
    calls <- 0
    function(x) {
      calls <<- calls + 1
      if (calls == n) stop(custom)
      sum(x^2)
    }
  }
  cases <- list(
    list(args = list(fitness = failing_at(3)),
         says = "the fitness function failed for chromosome 3 of generation 0: model failed to converge"),
    list(args = list(fitness = function(m) if (nrow(m) < 30) stop(custom) else rowSums(m^2),
                     vectorized = TRUE),
         says = "the fitness function failed in generation 1 (scoring the population matrix): model failed to converge"),
    list(args = list(forecast = function(...) stop(custom)),
         says = "the forecast function failed in generation 0: model failed to converge"),
    list(args = list(monitor = function(generation, ...) if (generation == 2) stop(custom) else TRUE),
         says = "the monitor failed after generation 2: model failed to converge")
  )
  for (case in cases) {
    args <- utils::modifyList(list(fitness = sphere, lower = c(-1, -1), upper = c(1, 1),
                                   generations = 5), case$args)
    set.seed(14)
    failure <- tryCatch(do.call(forecasting_ga, args), model_failure = function(e) e)
    expect_s3_class(failure, "model_failure")
    expect_identical(conditionMessage(failure), case$says)
  }
  # The first call of a fitness written for the population matrix hints at
  # the setting.
  expect_error(forecasting_ga(function(m) rowSums(m^2), c(-1, -1), c(1, 1)),
               "(it is called with one chromosome, a vector; a fitness of the population matrix needs `vectorized = TRUE`)",
               fixed = TRUE)
  # An error in the refinement says so: this fitness fails once the monitor
  # has seen the last generation.
  generations_done <- FALSE
  after_generations <- function(x) {
    if (generations_done) stop(custom)
    sum(x^2)
  }
  failure <- tryCatch(
    forecasting_ga(after_generations, c(-1, -1), c(1, 1), generations = 2,
                   monitor = function(generation, ...) {
                     generations_done <<- generation == 2
                     TRUE
                   }),
    model_failure = function(e) e)
  expect_identical(conditionMessage(failure),
                   "the fitness function failed during the refinement: model failed to converge")
})
