# The package's forecast operators run natively inside forecasting_ga(): the
# same values and the same random draws as their R code, which users can
# read and call.

test_that("the native linear trend equals forecast_linear_trend() to the last bit", {
  set.seed(1)
  cases <- expand.grid(rows = c(1, 2, 3, 5, 8), genes = c(1, 3, 10), steps = c(0L, 1L, 3L, 1e6L),
                       probability = c(0, 0.3, 0.5, 1))
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    ancestry <- matrix(stats::rnorm(case$rows * case$genes) * 10^sample(-3:3, 1), case$rows,
                       case$genes)
    if (case$genes >= 3) {
      ancestry[1, 2] <- NA
      ancestry[case$rows, 3] <- Inf
    }
    label <- paste(names(case), case, collapse = ", ")
    set.seed(i)
    expected <- forecast_linear_trend(ancestry[case$rows, ], ancestry, case$steps,
                                      case$probability, 5L)
    expected_seed <- .Random.seed
    set.seed(i)
    native <- .Call("tavelo_native_linear_trend", ancestry, case$steps, case$probability,
                    PACKAGE = "tavelo")
    expect_identical(native, expected, label = label)
    expect_identical(.Random.seed, expected_seed, label = label)
  }
})

test_that("runs with the package's operators equal runs that call them from R", {
  wrapped <- list(linear_trend = function(...) forecast_linear_trend(...),
                  identity = function(...) forecast_identity(...))
  operators <- list(linear_trend = forecast_linear_trend, identity = forecast_identity)
  cases <- expand.grid(operator = names(operators), P = c(2, 7), elitism = c(0, 1),
                       forecast_prob = c(0, 0.5, 1), forecast_parameter = c(1, 4),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    run <- function(forecast) {
      set.seed(40 + i)
      # Small populations without room for children warn.
      result <- suppressWarnings(
        forecasting_ga(function(x) sum((x - 0.3)^2), rep(-1, 4), rep(1, 4), forecast = forecast,
                       population_size = case$P, elitism = case$elitism, generations = 30,
                       forecast_prob = case$forecast_prob,
                       forecast_parameter = case$forecast_parameter, mutation_prob = 0.2))
      list(result$population, result$history, result$solution, .Random.seed)
    }
    expect_identical(run(operators[[case$operator]]), run(wrapped[[case$operator]]),
                     label = paste(names(case), case, collapse = ", "))
  }
})
