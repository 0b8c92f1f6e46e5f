# The R interface against the native entry point: the same run, the
# history of every scoring pass, extra arguments and names, and the
# built-in forecast operators.

sphere <- function(x) sum(x^2)

test_that("the result agrees with the native entry point and with its own fitness values", {
  lower <- c(-2, -1, 0)
  upper <- c(2, 1, 3)
  set.seed(7)
  result <- forecasting_ga(sphere, lower, upper, forecast = forecast_linear_trend,
                           population_size = 12, generations = 9, elitism = 2,
                           crossover_prob = 0.7, mutation_prob = 0.2, forecast_prob = 0.5,
                           forecast_parameter = 2, refine = FALSE)
  after_wrapper <- .Random.seed
  set.seed(7)
  native <- .Call("tavelo_forecasting_ga", sphere, 3L, upper, lower, 0.7, 0.2, 0.5, 2L, 12L,
                  9L, 2L, forecast_linear_trend, PACKAGE = "tavelo")
  expect_identical(result$population, native)
  expect_identical(.Random.seed, after_wrapper)

  expect_identical(result$population_fitness, apply(native, 1, sphere))
  expect_identical(result$solution, native[1, ])
  expect_identical(result$fitness, sphere(native[1, ]))
  expect_identical(nrow(result$history), 10L)
  expect_identical(result$history$generation, 0:9)
  expect_identical(result$history$best[10], min(result$population_fitness))
  expect_identical(result$history$median[10], stats::median(result$population_fitness))
  expect_identical(result$history$mean[10], mean(result$population_fitness))
  # Elites and unchanged children are points already scored.
  expect_identical(c(result$fitness_calls + result$reused_values, result$forecast_calls),
                   c(120L, 9L))
  expect_gt(result$reused_values, 9 * 2)
  expect_identical(result$settings$elitism, 2L)
  expect_identical(result$call[[1]], as.name("forecasting_ga"))
})

test_that("history records the best, mean and median of every scoring pass", {
  passes <- list()
  record <- function(x) {
    value <- sum(abs(x))
    n <- length(passes)
    if (n == 0 || length(passes[[n]]) == 8) passes[[n + 1]] <<- numeric(0)
    passes[[length(passes)]] <<- c(passes[[length(passes)]], value)
    value
  }
  set.seed(3)
  result <- forecasting_ga(record, rep(-1, 2), rep(1, 2), population_size = 8, generations = 5,
                           refine = FALSE, noisy = TRUE)
  # Six passes of eight, then the calls that confirm a noisy run's answer.
  expect_length(passes, 6 + ceiling(tavelo:::confirmation_calls(NULL, 8) / 8))
  passes <- passes[1:6]
  expect_identical(result$history$best, vapply(passes, min, numeric(1)))
  expect_identical(result$history$median, vapply(passes, stats::median, numeric(1)))
  expect_identical(result$history$mean, vapply(passes, mean, numeric(1)))
})

test_that("the history's mean and median are R's own, to the last bit", {
  # valgrind computes long double arithmetic with double precision, and in a
  # different order of roundings in R's code and in ours.
  skip_if(nzchar(Sys.getenv("TAVELO_UNDER_VALGRIND")), "long double is not exact under valgrind")
  # Cancelling magnitudes, where a one-pass sum loses what R's corrected mean
  # keeps; values whose double sum overflows, where R's median (a mean of
  # the two middle values) stays finite; NA left out as na.rm does.
  fitnesses <- list(
    cancelling = function(x) if (x[1] > 0.9) NA else if (abs(x[1]) > 0.4) sign(x[2]) * 1e20 else 3 * x[2],
    overflowing = function(x) 1e308 * (1.2 + x[1] / 2)
  )
  for (fitness in fitnesses) {
    for (P in c(7, 8)) {
      passes <- list()
      record <- function(x) {
        value <- fitness(x)
        n <- length(passes)
        if (n == 0 || length(passes[[n]]) == P) passes[[n + 1]] <<- numeric(0)
        passes[[length(passes)]] <<- c(passes[[length(passes)]], value)
        value
      }
      set.seed(30 + P)
      result <- forecasting_ga(record, rep(-1, 2), rep(1, 2), population_size = P,
                               generations = 40, refine = FALSE, mutation_prob = 0.3,
                               noisy = TRUE)
      passes <- passes[1:41]
      expect_identical(result$history$mean, vapply(passes, mean, numeric(1), na.rm = TRUE))
      expect_identical(result$history$median,
                       vapply(passes, stats::median, numeric(1), na.rm = TRUE))
    }
  }
})

test_that("NaN fitness values are left out of the history", {
  i <- 0
  result <- forecasting_ga(function(x) {
    i <<- i + 1
    if (i %% 2 == 0) NaN else i
  }, 0, 1, population_size = 4, generations = 0)
  expect_identical(result$history$best, 1)
  expect_identical(result$history$mean, 2)
  expect_identical(result$population_fitness[3:4], c(NaN, NaN))
})

test_that("extra arguments reach the fitness function and names reach the solution", {
  shifted <- function(x, centre, scale) scale * sum((x - centre)^2)
  set.seed(4)
  result <- forecasting_ga(shifted, lower = c(a = -5, b = -5), upper = c(5, 5),
                           centre = c(1, -2), scale = 3, generations = 60)
  expect_named(result$solution, c("a", "b"))
  expect_identical(colnames(result$population), c("a", "b"))
  expect_equal(unname(result$solution), c(1, -2), tolerance = 0.05)
  expect_identical(result$fitness, shifted(unname(result$solution), c(1, -2), 3))
})

test_that("the identity operator returns the genes and ignores the rest", {
  ancestry <- rbind(c(1, 2), c(3, 4))
  expect_identical(forecast_identity(c(3, 4), ancestry, 2L, 0.5, 5L), c(3, 4))
})

test_that("the linear trend extrapolates every gene over the last rows", {
  # An exact line per gene: gene 1 rises by 1 per row, gene 2 falls by 2,
  # gene 3 stays; only the last `window` rows count.
  ancestry <- cbind(c(50, 1, 2, 3, 4), c(-7, 8, 6, 4, 2), c(0, 5, 5, 5, 5))
  genes <- ancestry[5, ]
  expect_identical(forecast_linear_trend(genes, ancestry, 2L, 1, 4L), c(6, -2, 5))
  expect_identical(forecast_linear_trend(genes, ancestry, 0L, 1, 4L), c(4, 2, 5))
  # A line of one row has no trend.
  one <- matrix(c(1, 2, 3), 1)
  expect_identical(forecast_linear_trend(c(1, 2, 3), one, 3L, 1, 5L), c(1, 2, 3))
  # Probability 0 keeps the genes without drawing.
  set.seed(1)
  before <- .Random.seed
  expect_identical(forecast_linear_trend(genes, ancestry, 2L, 0, 4L), genes)
  expect_identical(.Random.seed, before)
  # In between, each gene takes its forecast where runif() falls below it.
  set.seed(2)
  mixed <- forecast_linear_trend(genes, ancestry, 2L, 0.5, 4L)
  set.seed(2)
  take <- runif(3) < 0.5
  expect_identical(mixed, ifelse(take, c(6, -2, 5), genes))
})

test_that("one table names every setting, and what continuing and ask/tell take comes from it", {
  table <- tavelo:::setting_table
  expect_identical(anyDuplicated(table$name), 0L)
  expect_setequal(table$name[table$formal], setdiff(names(formals(forecasting_ga)), "..."))
  expect_setequal(tavelo:::settings_where(continued = "argument"),
                  setdiff(names(formals(continue_run)), c("x", "...")))
  set.seed(1)
  result <- forecasting_ga(sphere, c(-1, -1), c(1, 1), generations = 4, refine = FALSE)
  expect_identical(names(result$settings),
                   c(tavelo:::settings_where(kept = c("run", "stopping", "search")), "workers"))
  expect_identical(setdiff(names(result$run$arguments), c("dots", "checkpoint", "cluster")),
                   tavelo:::settings_where(kept = "argument"))
  # Every setting continue_run() takes by name is taken and kept; every
  # other argument of forecasting_ga() is refused with one sentence.
  values <- list(generations = 6, max_calls = 1000, target = -1, stall_generations = 50,
                 stall_tolerance = 1e-9, time_limit = 60, progress = FALSE, vectorized = FALSE,
                 hessian = FALSE, checkpoint = tempfile(fileext = ".rds"), checkpoint_every = 2)
  expect_setequal(names(values), tavelo:::continued_setting_names)
  for (name in setdiff(names(values), "checkpoint_every")) {
    continued <- do.call(continue_run, c(list(result), values[name]))
    arguments <- continued$run$arguments
    kept <- if (name == "checkpoint") arguments$checkpoint$path else
      if (name %in% names(continued$settings)) continued$settings[[name]] else arguments[[name]]
    expect_equal(kept, values[[name]], info = name)
  }
  refused_names <- setdiff(table$name[table$formal & table$continued == "no"], "seed")
  for (name in c(refused_names, "seed")) {
    expect_error(do.call(continue_run, c(list(result), stats::setNames(list(1), name))),
                 paste0("`", name, "` cannot change when a run is continued"), fixed = TRUE,
                 class = "tavelo_error_argument", info = name)
  }
  # forecasting_optimizer() refuses what a caller who scores has no use for.
  for (name in tavelo:::caller_scored_refusals) {
    expect_error(do.call(forecasting_optimizer,
                         c(list(c(-1, -1), c(1, 1)), stats::setNames(list(1), name))),
                 paste0("`", name, "` is not taken by forecasting_optimizer()"), fixed = TRUE,
                 class = "tavelo_error_argument", info = name)
  }
})
