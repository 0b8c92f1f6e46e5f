# The result's methods: print, summary (snapshots) and plot.

sphere <- function(x) sum(x^2)

test_that("print, summary and plot show the run", {
  set.seed(6)
  # Without the refinement: its last digits near 0 differ between machines
  # (and under valgrind), which a snapshot would take for a change.
  result <- forecasting_ga(sphere, c(x = -1, y = -1), c(1, 1), generations = 10,
                           population_size = 8, refine = FALSE)
  expect_snapshot(print(result))
  expect_snapshot(summary(result))
  path <- tempfile(fileext = ".png")
  grDevices::png(path)
  plotted <- plot(result)
  grDevices::dev.off()
  expect_true(file.exists(path))
  expect_identical(plotted, result$history[, c("generation", "best", "median")])
})

test_that("plots keep the best in view and draw the odd cases", {
  set.seed(12)
  fit <- forecasting_ga(function(x) 1000 + sum(x^2) + 1e6 * (runif(1) < 0.2), rep(-1, 2),
                        rep(1, 2), generations = 20, refine = FALSE)
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  plotted <- plot(fit)
  limits <- graphics::par("usr")[3:4]
  expect_named(plotted, c("generation", "best", "median"))
  expect_identical(plotted$best, fit$history$best)
  # The mean, near 2e5, does not set the scale: the best's range does.
  expect_lt(10^limits[2], 1e5)
  expect_named(plot(fit, mean = TRUE), c("generation", "best", "median", "mean"))
  odd <- list(
    suppressWarnings(forecasting_ga(function(x) NA, -1, 1, generations = 3)),
    forecasting_ga(sphere, -1, 1, generations = 0, refine = FALSE),
    forecasting_ga(function(x) -sum(x^2), -1, 1, generations = 5, maximize = TRUE)
  )
  for (result in odd) {
    expect_identical(plot(result)$best, result$history$best)
  }
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
})

test_that("a plot takes the user's graphics arguments and shows the answer", {
  loglik <- function(p) sum(stats::dweibull(c(1.2, 0.8, 2.5, 1.9, 0.4, 3.1), p[1], p[2], log = TRUE))
  set.seed(15)
  fit <- forecasting_ga(loglik, c(0.1, 0.1), c(10, 10), maximize = TRUE, max_calls = 2000)
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  plotted <- plot(fit, col = c("red", "blue"), lty = 1, xlab = "g", type = "l", main = "Weibull")
  limits <- graphics::par("usr")[3:4]
  # The range follows the best line and the answer, not generation 0's
  # median far below them.
  expect_gte(limits[2], fit$fitness)
  expect_gt(limits[1], min(fit$history$median))
  expect_lte(limits[2] - limits[1], 3 * diff(range(c(fit$history$best, fit$fitness))))
  expect_identical(plotted, fit$history[, c("generation", "best", "median")])
  user_limits <- plot(fit, ylim = c(-10, 0), log = "")
  expect_equal(graphics::par("usr")[3:4], c(-10, 0) + c(-0.4, 0.4))
  grDevices::dev.off()
})

test_that("plot(by = \"calls\") draws the best so far against every call made", {
  set.seed(3)
  fit <- forecasting_ga(sphere, rep(-1, 3), rep(1, 3), max_calls = 1500, population_size = 8,
                        restart_after = 4, keep_evaluations = TRUE, hessian = TRUE)
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  plotted <- plot(fit, by = "calls")
  generations <- plot(fit)
  grDevices::dev.off()
  expect_named(plotted, c("call", "best", "origin"))
  # One row per call of the search (the Hessian's left out), the best so far
  # ending at the answer.
  expect_identical(nrow(plotted), fit$fitness_calls)
  searched <- fit$evaluations[fit$evaluations$origin != "hessian", ]
  expect_identical(plotted$best, cummin(searched$fitness))
  expect_identical(plotted$best[nrow(plotted)], fit$fitness)
  expect_true(any(plotted$origin == "refinement"))
  expect_gt(fit$restarts, 0)
  expect_identical(generations, fit$history[, c("generation", "best", "median")])
  # Maximised: the best so far in the fitness's own sign.
  set.seed(4)
  peak <- forecasting_ga(function(x) -sum(x^2), rep(-1, 2), rep(1, 2), max_calls = 300,
                         maximize = TRUE, keep_evaluations = TRUE)
  grDevices::png(file)
  climbed <- plot(peak, by = "calls")
  grDevices::dev.off()
  expect_identical(climbed$best, cummax(peak$evaluations$fitness))
  expect_error(plot(forecasting_ga(sphere, -1, 1, generations = 2), by = "calls"),
               "run it with `keep_evaluations = TRUE`", class = "tavelo_error_argument")
  expect_error(plot(fit, by = "call"), "`by` must be", class = "tavelo_error_argument")
})
