# The Hessian at the answer and the covariance matrices from it.

test_that("vcov() gives the likelihood's and the least squares' covariance", {
  x <- c(4.1, 5.3, 3.8, 6.2, 5.0, 4.4, 5.9, 4.7)
  loglik <- function(p) sum(stats::dnorm(x, p[["mean"]], p[["sd"]], log = TRUE))
  # Maximised: the Hessian is the negated log-likelihood's.
  set.seed(1)
  fit <- forecasting_ga(loglik, c(mean = 0, sd = 0.1), c(10, 5), max_calls = 3000,
                        maximize = TRUE, hessian = TRUE)
  s2 <- mean((x - mean(x))^2)
  expect_equal(unname(diag(vcov(fit, "negative_log_likelihood"))),
               c(s2 / length(x), s2 / (2 * length(x))), tolerance = 1e-4)
  expect_identical(dimnames(vcov(fit, "negative_log_likelihood")),
                   list(c("mean", "sd"), c("mean", "sd")))
  expect_lte(fit$hessian_calls, 2 * 2^2 + 1)
  t <- 1:20
  y <- 3 + 0.5 * t + sin(t)
  rss <- function(p) sum((y - p[1] - p[2] * t)^2)
  set.seed(2)
  line <- forecasting_ga(rss, c(a = -10, b = -5), c(10, 5), max_calls = 3000, hessian = TRUE)
  expect_equal(unname(vcov(line, "residual_sum_of_squares", observations = 20)),
               unname(stats::vcov(stats::lm(y ~ t))), tolerance = 1e-6)
})

test_that("the Hessian's points stay in the box, and vcov() says what it needs", {
  inside <- TRUE
  at_bound <- function(x) {
    inside <<- inside && all(x >= 0 & x <= 1)
    sum((x + 1)^2)
  }
  set.seed(3)
  fit <- forecasting_ga(at_bound, c(0, 0), c(1, 1), max_calls = 600, hessian = TRUE)
  expect_true(inside)
  expect_equal(unname(fit$hessian), diag(2, 2), tolerance = 1e-3)
  without <- forecasting_ga(at_bound, c(0, 0), c(1, 1), generations = 2)
  expect_error(vcov(without, "negative_log_likelihood"),
               "vcov() needs the Hessian of the fit: run forecasting_ga() with `hessian = TRUE`",
               fixed = TRUE, class = "tavelo_error_argument")
  expect_error(vcov(fit, "residual_sum_of_squares"),
               "`observations` must be the number of observations the residual sum of squares adds up, more than the 2 parameters, not NULL.",
               fixed = TRUE, class = "tavelo_error_argument")
})

test_that("vcov() is told what the fitness is, and warns away from a minimum", {
  x <- c(4.1, 5.3, 3.8, 6.2, 5.0, 4.4, 5.9, 4.7)
  nll <- function(p) -sum(stats::dnorm(x, p[["mean"]], p[["sd"]], log = TRUE))
  set.seed(1)
  fit <- forecasting_ga(nll, c(mean = 0, sd = 0.1), c(10, 5), max_calls = 3000,
                        hessian = TRUE)
  expect_error(vcov(fit), "`fitness` must say what the fitness is",
               class = "tavelo_error_argument")
  expect_error(vcov(fit, "rss"), "`fitness` must be \"negative_log_likelihood\" or",
               class = "tavelo_error_argument")
  expect_no_warning(vcov(fit, "negative_log_likelihood"))
  expect_equal(unname(fit$hessian_gradient), c(0, 0), tolerance = 1e-3)
  # Stopped short of the minimum: the gradient's Newton step is many
  # standard errors long.
  set.seed(2)
  short <- forecasting_ga(nll, c(mean = 0, sd = 0.1), c(10, 5), generations = 3,
                          population_size = 6, refine = FALSE, hessian = TRUE)
  expect_warning(vcov(short, "negative_log_likelihood"),
                 "the answer is not at the minimum: a Newton step from it would move")
  # A minimum on a bound along a direction of negative curvature.
  saddle <- function(p) p[1]^2 - p[2]^2
  set.seed(3)
  edge <- forecasting_ga(saddle, c(-1, -1), c(1, 1), max_calls = 600, hessian = TRUE)
  expect_warning(vcov(edge, "negative_log_likelihood"),
                 "the Hessian at the answer is not positive definite")
  # A minimum on a bound: the gradient does not vanish there.
  bounded <- function(p) sum((p + 1)^2)
  set.seed(4)
  corner <- forecasting_ga(bounded, c(a = 0, b = 0), c(1, 1), max_calls = 600, hessian = TRUE)
  expect_warning(vcov(corner, "negative_log_likelihood"), "the answer lies on a bound of `a`")
})
