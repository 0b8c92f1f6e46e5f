# What the user follows of a run: the monitor, in both of its forms, and the
# progress bar. Neither can change the run.

sphere <- function(x) sum(x^2)
run_sphere <- function(..., seed = 7) {
  set.seed(seed)
  forecasting_ga(sphere, rep(-1, 3), rep(1, 3), refine = FALSE, ...)
}

test_that("a monitor sees every generation and cannot change the run", {
  set.seed(5)
  quiet <- forecasting_ga(sphere, c(-1, -1), c(1, 1), generations = 4, population_size = 6)
  seen <- NULL
  set.seed(5)
  watched <- forecasting_ga(sphere, c(-1, -1), c(1, 1), generations = 4, population_size = 6,
                            monitor = function(generation, best, mean, median) {
                              seen <<- rbind(seen, c(generation, best, mean, median))
                              runif(3)
                              set.seed(999)
                            })
  expect_identical(watched$population, quiet$population)
  expect_identical(seen[, 1], as.numeric(0:4))
  expect_identical(unname(seen[, 2]), quiet$history$best)
  # A monitor gets the mean and median at once; without one the median is
  # read from the ranking that follows each pass: the same numbers.
  expect_identical(unname(seen[, 3]), quiet$history$mean)
  expect_identical(unname(seen[, 4]), quiet$history$median)
  set.seed(5)
  expect_output(forecasting_ga(sphere, c(-1, -1), c(1, 1), generations = 4, population_size = 6,
                               monitor = TRUE),
                "generation    4 \\| best")
})

test_that("progress is shown only when asked for or interactive", {
  skip_if_not_installed("cli")
  # Not interactive here: the default shows nothing.
  expect_silent(run_sphere(generations = 5))
  old <- options(cli.progress_show_after = 0)
  on.exit(options(old))
  shown <- capture.output(invisible(run_sphere(generations = 5, progress = TRUE)), type = "message")
  expect_true(any(grepl("gen 5 | best", shown, fixed = TRUE)))
  # The line keeps to 80 columns.
  expect_true(all(nchar(shown) <= 80))
  expect_silent(run_sphere(generations = 5, progress = FALSE))
  # Whatever the progress bar draws or does, the run is the same.
  expect_identical(run_sphere(generations = 5, progress = TRUE)$population,
                   run_sphere(generations = 5, progress = FALSE)$population)
})

test_that("a monitor reached through the internal entry point cannot change the run either", {
  run <- function(monitor) {
    set.seed(13)
    settings <- list(crossover_prob = 0.8, mutation_prob = 0.05, forecast_prob = 0.5,
                     elitism = 1L, population_size = 6L, forecast_parameter = 1L)
    result <- .Call("tavelo_forecasting_ga_recorded", function(x) sum(x^2) + runif(1), settings,
                    c(-1, -1), c(1, 1), 4L, forecast_linear_trend, monitor, FALSE, NULL,
                    tavelo:::forecast_checker(2L), NULL, FALSE, 0L, NULL, PACKAGE = "tavelo")
    list(result$population, .Random.seed)
  }
  meddling <- list(
    function(...) { runif(5); NA },
    function(...) { set.seed(1); NA },
    function(...) { rm(".Random.seed", envir = globalenv()); NA },
    function(...) { seed <- .Random.seed; runif(2); assign(".Random.seed", seed, globalenv()); NA }
  )
  quiet <- run(NULL)
  for (monitor in meddling) expect_identical(run(monitor), quiet)
  expect_error(run(function(...) { runif(1); stop("monitor broke") }), "monitor broke")
})

test_that("monitor = TRUE prints every monitor_every generations", {
  lines <- capture.output(invisible(run_sphere(generations = 100, monitor = TRUE)))
  expect_identical(sub(" \\|.*", "", lines), sprintf("generation %4d", seq(0, 100, by = 4)))
  # The columns line up.
  expect_length(unique(regexpr("| mean", lines, fixed = TRUE)), 1)
  lines <- capture.output(invisible(run_sphere(generations = 10, monitor = TRUE, monitor_every = 5)))
  expect_length(lines, 3)
})

# The form GA's users know.
test_that("a monitor of one argument gets the state and population in the fitness's sign", {
  for (maximize in c(FALSE, TRUE)) {
    states <- list()
    sign <- if (maximize) -1 else 1
    set.seed(2)
    result <- forecasting_ga(function(p) sign * sum(p^2), c(a = -1, b = -1), c(1, 1),
                             generations = 2, refine = FALSE, maximize = maximize,
                             monitor = function(state) {
                               states[[length(states) + 1]] <<- state
                               TRUE
                             })
    last <- states[[3]]
    expect_length(states, 3)
    expect_identical(names(last), c("generation", "best", "mean", "median", "fitness_calls",
                                    "best_genes", "population", "population_fitness"))
    expect_identical(last$generation, 2L)
    expect_identical(colnames(last$population), c("a", "b"))
    expect_identical(last$population_fitness,
                     unname(apply(last$population, 1, function(p) sign * sum(p^2))))
    expect_identical(sign * min(sign * last$population_fitness), last$best)
    expect_identical(sign * sum(last$best_genes^2), last$best)
    # The final population is the last pass's, sorted.
    expect_setequal(last$population_fitness, result$population_fitness)
  }
})
