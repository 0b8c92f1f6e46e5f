# The refinement's local solvers: BOBYQA where points are scored one at a
# time, L-BFGS-B where gradients are scored in batches.

# A fitness that records every point it is asked for.
recording <- function(f, lower, upper) {
  seen <- new.env()
  seen$points <- list()
  list(seen = seen, fitness = function(x) {
    seen$points[[length(seen$points) + 1L]] <- x
    f(x)
  }, outside = function() {
    sum(vapply(seen$points, function(x) any(x < lower | x > upper), logical(1)))
  }, repeats = function() {
    keys <- vapply(seen$points, function(x) paste(sprintf("%a", x), collapse = " "), "")
    sum(duplicated(keys))
  })
}

test_that("each local solver keeps the box, scores no point twice and stays within its budget", {
  rosenbrock <- function(p) sum(100 * (p[-1] - p[-length(p)]^2)^2 + (1 - p[-length(p)])^2)
  cases <- list(
    # The optimum (1, 1, 1) inside the box.
    interior = list(f = rosenbrock, start = c(-1.2, 1, 0.4), lower = rep(-2, 3),
                    upper = rep(2, 3), optimum = c(1, 1, 1)),
    # The optimum beyond two bounds, so the answer lies on them.
    beyond_bounds = list(f = function(p) sum((p - c(3, -3, 0.2))^2), start = c(0, 0, 0),
                         lower = c(-1, -1, -1), upper = c(1, 1, 1), optimum = c(1, -1, 0.2)),
    # Bounds a rounding error apart and a gene held (equal bounds).
    narrow_and_held = list(f = function(p) sum((p - c(0.3, 0.1 + 1e-6, 7))^2),
                           start = c(0.9, 0.1, 7), lower = c(0, 0.1, 7),
                           upper = c(1, 0.1 + 1.5e-6, 7), optimum = c(0.3, 0.1 + 1e-6, 7)),
    # Unequal widths: the search measures every gene in its box's width.
    scaled = list(f = function(p) (p[1] - 2e4)^2 / 1e8 + (p[2] - 3e-4)^2 * 1e8,
                  start = c(5e4, 1e-3), lower = c(0, 0), upper = c(1e5, 2e-3),
                  optimum = c(2e4, 3e-4))
  )
  for (solver in c("bobyqa", "lbfgsb")) {
    for (name in names(cases)) {
      case <- cases[[name]]
      info <- paste(solver, name)
      r <- recording(case$f, case$lower, case$upper)
      known <- new.env(hash = TRUE)
      refined <- tavelo:::refine_solution(r$fitness, case$start, case$f(case$start), case$lower,
                                          case$upper, 3000, known = known, solver = solver)
      expect_identical(r$outside(), 0L, info = info)
      expect_identical(r$repeats(), 0L, info = info)
      expect_equal(refined$calls, length(r$seen$points), info = info)
      expect_identical(refined$status, "converged", info = info)
      expect_identical(refined$fitness, case$f(refined$solution), info = info)
      expect_equal(refined$solution, case$optimum, tolerance = 1e-5, info = info)
    }
  }
  # A budget cut ends the search at its last call, with the best point seen.
  r <- recording(rosenbrock, rep(-2, 3), rep(2, 3))
  cut <- tavelo:::refine_solution(r$fitness, c(-1.2, 1, 0.4), rosenbrock(c(-1.2, 1, 0.4)),
                                  rep(-2, 3), rep(2, 3), 25, known = new.env())
  expect_identical(cut$calls, 25)
  expect_identical(length(r$seen$points), 25L)
  expect_identical(cut$status, "max_calls")
  expect_identical(cut$fitness, min(vapply(r$seen$points, rosenbrock, 0)))
})

test_that("BOBYQA's model learns a rotated, ill-conditioned valley that L-BFGS-B crawls along", {
  # An ellipsoid of condition 1e4 along a diagonal of the box.
  rotation <- qr.Q(qr(matrix(c(1, 1, 1, 1, -1, 1, 1, 1, -1, -1, 1, 1, 1, 1, 1, -1), 4)))
  weights <- 10^(4 * (0:3) / 3)
  f <- function(x) sum(weights * (rotation %*% (x - 0.2))^2)
  start <- c(0.9, -0.4, 0.7, 0.1)
  calls <- vapply(c("bobyqa", "lbfgsb"), function(solver) {
    refined <- tavelo:::refine_solution(f, start, f(start), rep(-1, 4), rep(1, 4), 5000,
                                        known = new.env(hash = TRUE), solver = solver)
    expect_lt(refined$fitness, 1e-12)
    refined$calls
  }, numeric(1))
  expect_lt(calls[["bobyqa"]], calls[["lbfgsb"]])
})

test_that("the run's rules and the fitness's own conditions reach through BOBYQA", {
  f <- function(x) sum((x - 0.3)^2)
  start <- c(-0.8, 0.9, 0.1)
  # A target met during the search ends it there.
  rule <- function(best) if (best <= 1e-4) "target"
  ended <- tavelo:::refine_solution(f, start, f(start), rep(-1, 3), rep(1, 3), 1000, rule)
  expect_identical(ended$status, "target")
  expect_lte(ended$fitness, 1e-4)
  # The fitness's warnings are the user's: none is muffled.
  warning_at <- function(x) {
    if (x[1] > 0.9) warning("beyond the calibrated range")
    f(x)
  }
  expect_warning(tavelo:::refine_solution(warning_at, c(0.85, 0, 0), f(c(0.85, 0, 0)),
                                          rep(-1, 3), rep(1, 3), 200),
                 "beyond the calibrated range")
  # A fitness that stops being finite is stepped back from, and the answer
  # is a point whose value was seen.
  broken <- function(x) if (x[2] > 0.5) NaN else f(x)
  refined <- tavelo:::refine_solution(broken, start - c(0, 0.5, 0), f(start - c(0, 0.5, 0)),
                                      rep(-1, 3), rep(1, 3), 1000)
  expect_lt(refined$fitness, 1e-12)
  expect_identical(refined$fitness, broken(refined$solution))
})

test_that("a run whose fitness is scored one point at a time refines with BOBYQA", {
  rosenbrock <- function(p) sum(100 * (p[-1] - p[-length(p)]^2)^2 + (1 - p[-length(p)])^2)
  run <- function(solver) {
    withr::local_options(tavelo.local_solver = solver)
    set.seed(3)
    forecasting_ga(rosenbrock, rep(-5, 6), rep(5, 6), max_calls = 20000, target = 1e-8)
  }
  auto <- run("auto")
  expect_identical(auto[c("solution", "fitness_calls")], run("bobyqa")[c("solution", "fitness_calls")])
  lbfgsb <- run("lbfgsb")
  for (result in list(auto, lbfgsb)) expect_lte(result$fitness, 1e-8)
  expect_lt(auto$fitness_calls, lbfgsb$fitness_calls)
})

test_that("a BOBYQA pass that only asks for points it has seen ends", {
  # From this start (the best of a round of Rastrigin in 5 genes) BOBYQA's
  # model degenerates at the bottom of a local basin, and it asks for one
  # known point over and over: no call, so no budget, would end it.
  rastrigin <- function(x) 10 * length(x) + sum(x^2 - 10 * cos(2 * pi * x))
  start <- c(0x1.452a68dff8f7cp-4, -0x1.ee58792486e17p-1, 0x1.f7df74d6de94cp-1,
             0x1.798e7c1920f64p-6, 0x1.fee221c542bd7p-1)
  asked <- 0
  count_asked <- function(best) {
    asked <<- asked + 1
    if (asked > 1e5) "asked without end"
  }
  refined <- tavelo:::refine_solution(rastrigin, start, rastrigin(start), rep(-5.12, 5),
                                      rep(5.12, 5), 1e6, count_asked, known = new.env(hash = TRUE))
  expect_identical(refined$status, "converged")
  expect_lt(asked, 1000)
  expect_lt(refined$fitness, rastrigin(start))
})
