# tavelo_optim(): optim()'s arguments in, optim()'s result out.

rosenbrock <- function(p) 100 * (p[2] - p[1]^2)^2 + (1 - p[1])^2

test_that("tavelo_optim() answers as optim() does on a smooth problem", {
  set.seed(1)
  fit <- tavelo_optim(c(a = -1.2, b = 1), rosenbrock, lower = c(-2, -2), upper = c(2, 2),
                      control = list(maxit = 3000))
  reference <- stats::optim(c(a = -1.2, b = 1), rosenbrock, method = "L-BFGS-B",
                            lower = -2, upper = 2, control = list(factr = 1))
  expect_identical(names(fit)[1:5], c("par", "value", "counts", "convergence", "message"))
  expect_named(fit$par, c("a", "b"))
  expect_equal(fit$par, c(a = 1, b = 1), tolerance = 1e-7)
  expect_lte(fit$value, reference$value)
  expect_identical(fit$counts, c(`function` = 3000L, gradient = NA_integer_))
  expect_identical(fit$convergence, 0L)
  expect_true(fit$result$answer_converged)
})

test_that("fnscale, maxit, trace and forecasting_ga()'s settings go through control", {
  peak <- function(p, centre) -sum((p - centre)^2)
  set.seed(2)
  fit <- tavelo_optim(c(0, 0), peak, centre = 0.5, lower = -1, upper = 1, hessian = TRUE,
                      control = list(fnscale = -1, maxit = 600, population_size = 10,
                                     keep_evaluations = TRUE))
  expect_equal(fit$par, c(0.5, 0.5), tolerance = 1e-6)
  expect_equal(fit$value, 0, tolerance = 1e-10)
  expect_true(fit$result$settings$maximize)
  expect_identical(fit$result$settings$population_size, 10L)
  # As optim() gives it: the Hessian of `fn` itself, not of the minimised -fn.
  expect_equal(unname(fit$hessian), diag(-2, 2), tolerance = 1e-4)
  first <- fit$result$evaluations[1, c("x1", "x2")]
  expect_identical(unlist(first, use.names = FALSE), c(0, 0))
  # A budget too small for a converged answer says so.
  set.seed(3)
  short <- tavelo_optim(c(-1.2, 1), rosenbrock, lower = -2, upper = 2,
                        control = list(maxit = 60, refine = FALSE))
  expect_identical(short$convergence, 1L)
  expect_match(short$message, "ended by max_calls")
})

test_that("what optim() would take and tavelo_optim() cannot is refused by name", {
  cases <- list(
    refused("`gr` is not used", c(0, 0), rosenbrock, gr = function(p) p, lower = -1, upper = 1),
    refused("`method` must be \"tavelo\"", c(0, 0), rosenbrock, method = "BFGS", lower = -1,
            upper = 1),
    refused("`lower` and `upper` are needed", c(0, 0), rosenbrock),
    refused("`par` must be a numeric start point", "a", rosenbrock, lower = -1, upper = 1),
    refused("`control$fnscale` must not be 0", c(0, 0), rosenbrock, lower = -1, upper = 1,
            control = list(fnscale = 0)),
    refused("`control$reltol` is neither an optim() control", c(0, 0), rosenbrock, lower = -1,
            upper = 1, control = list(reltol = 1e-8)),
    refused("did you mean `population_size`?", c(0, 0), rosenbrock, lower = -1, upper = 1,
            control = list(popsize = 10)),
    refused("`control` must be a named list", c(0, 0), rosenbrock, lower = -1, upper = 1,
            control = list(1)))
  expect_refusals(cases, fun = tavelo_optim)
})
