# Constraints beyond the box: the feasibility rules decide the ranking, the
# best point is never infeasible once a feasible one was seen, and the
# result says whether its answer satisfies the constraints.

half_plane <- function(x) 0.5 - x[1] - x[2]
sphere_named <- function(x) sum(x^2)

test_that("the answer and the history keep to the feasible points", {
  cases <- list(serial = list(), vectorized = list(vectorized = TRUE),
                maximised = list(maximize = TRUE))
  for (name in names(cases)) {
    settings <- cases[[name]]
    sign <- if (isTRUE(settings$maximize)) -1 else 1
    fitness <- if (isTRUE(settings$vectorized)) function(m) rowSums(m) else
      function(x) sign * sum(x)
    set.seed(1)
    result <- do.call(forecasting_ga, c(list(fitness, rep(-1, 2), rep(1, 2),
                                             constraints = half_plane, max_calls = 3000),
                                        settings))
    expect_true(result$feasible, info = name)
    expect_output(print(result), "Constraints: satisfied")
    expect_equal(result$violation, 0, info = name)
    expect_lte(half_plane(result$solution), 0)
    # Without the constraint the answer would be -2; within it, 0.5.
    expect_true(sign * result$fitness >= 0.5 && sign * result$fitness < 0.52, info = name)
    expect_true(all(sign * result$history$best >= 0.5 | is.na(result$history$best)),
                info = name)
  }
})

test_that("an equality is written as its distance within a tolerance", {
  set.seed(2)
  result <- forecasting_ga(function(x) sum(x^2), rep(-2, 2), rep(2, 2),
                           constraints = function(x) abs(x[1] - x[2] - 1) - 1e-3,
                           max_calls = 4000)
  expect_true(result$feasible)
  expect_lte(abs(result$solution[[1]] - result$solution[[2]] - 1), 1e-3)
  expect_equal(result$fitness, 0.5 * (1 - 1e-3)^2, tolerance = 1e-2)
})

test_that("a run that never finds a feasible point says so", {
  set.seed(3)
  expect_warning(
    result <- forecasting_ga(function(x) sum(x^2), rep(-1, 2), rep(1, 2),
                             constraints = function(x) c(1 + x[1]^2, -1), generations = 10),
    "no point of the run satisfied the constraints")
  expect_false(result$feasible)
  expect_output(print(result), "Constraints: violated \\(total violation 1")
  expect_true(all(is.na(result$history$best)))
  # The point of least violation: x1 = 0.
  expect_lt(abs(result$solution[[1]]), 0.2)
  expect_equal(result$constraint_values[2], -1)
  # Named constraints keep their names, and the warning names the violated
  # ones with their values; the call at the solution leaves the seed alone.
  drawing_named <- function(x) c(load = 1 + x[1]^2 + 0 * stats::runif(1), spare = -1)
  set.seed(3)
  expect_warning(
    named <- forecasting_ga(function(x) sum(x^2), rep(-1, 2), rep(1, 2),
                            constraints = drawing_named, generations = 10, refine = FALSE),
    "where `load` is 1(\\.[0-9]+)? above 0$")
  after_named <- .Random.seed
  expect_named(named$constraint_values, c("load", "spare"))
  expect_identical(named$constraint_values[["spare"]], -1)
  expect_warning(continued <- continue_run(named, generations = 10, progress = FALSE),
                 "no point of the run satisfied")
  expect_identical(.Random.seed, after_named)
})

test_that("a constrained run continued is the longer run made at once", {
  set.seed(4)
  short <- forecasting_ga(function(x) sum(x), rep(-1, 2), rep(1, 2), constraints = half_plane,
                          generations = 10, refine = FALSE)
  longer <- continue_run(short, generations = 30)
  set.seed(4)
  direct <- forecasting_ga(function(x) sum(x), rep(-1, 2), rep(1, 2), constraints = half_plane,
                           generations = 30, refine = FALSE)
  expect_identical(longer$population, direct$population)
  expect_identical(longer$history, direct$history)
})

test_that("a constraints function that answers wrongly ends the run with a sentence", {
  calls <- 0
  growing <- function(x) {
    calls <<- calls + 1
    rep(-1, 1 + (calls > 5))
  }
  cases <- list(
    list(function(x) "a", "the constraints function returned a character of length 1"),
    list(function(x) numeric(0), "it must return a numeric vector"),
    list(function(x) c(-1, NA), "returned NA for constraint 2"),
    list(growing, "returned 2 values where it returned 1 before")
  )
  for (case in cases) {
    expect_error(forecasting_ga(function(x) sum(x^2), rep(-1, 2), rep(1, 2),
                                constraints = case[[1]], generations = 2),
                 case[[2]], fixed = TRUE, class = "tavelo_error_callback")
  }
  expect_refusals(list(
    refused("`constraints` must be a function", constraints = 3),
    refused("cannot be combined with `noisy = TRUE`", constraints = function(x) -1, noisy = TRUE)
  ), base = list(fitness = function(x) sum(x^2), lower = -1, upper = 1))
})

test_that("each constrained refinement reaches an optimum on active constraints and stays feasible", {
  cases <- list(
    # One active constraint: the bottom of sum(x^2) on x1 + x2 >= 1.
    line = list(fitness = function(x) sum(x^2), constraints = function(x) 1 - x[1] - x[2],
                start = c(0.9, 0.4), box = c(-2, 2), best = 0.5, at = c(0.5, 0.5)),
    # A vertex where two constraints of scales a million apart meet, the
    # bottom far outside them: a penalty of one weight ends off the vertex.
    vertex = list(fitness = function(x) -x[1] - x[2],
                  constraints = function(x) c(1e6 * (x[1] + 2 * x[2] - 3), 2 * x[1] + x[2] - 3),
                  start = c(0.2, 0.3), box = c(-5, 5), best = -2, at = c(1, 1)))
  refine <- function(fitness, constraints, start, box, budget, solver,
                     start_fitness = fitness(start), ...) {
    tavelo:::refine_constrained(fitness, tavelo:::checked_constraints(constraints), start,
                                start_fitness, rep(box[1], 2), rep(box[2], 2), budget,
                                solver = solver, ...)
  }
  # COBYLA ("bobyqa": the model-based solvers) and the augmented Lagrangian.
  for (solver in c("bobyqa", "lbfgsb")) {
    for (name in names(cases)) {
      case <- cases[[name]]
      info <- paste(solver, name)
      seen <- character(0)
      noting <- function(x) {
        seen <<- c(seen, paste(sprintf("%a", x), collapse = " "))
        case$fitness(x)
      }
      refined <- refine(noting, case$constraints, case$start, case$box, 3000, solver,
                        start_fitness = case$fitness(case$start))
      expect_true(all(case$constraints(refined$solution) <= 0), info = info)
      expect_equal(refined$fitness, case$best, tolerance = 1e-8, info = info)
      expect_equal(refined$solution, case$at, tolerance = 1e-6, info = info)
      expect_equal(refined$calls, length(seen), info = info)
      expect_identical(anyDuplicated(seen), 0L, info = info)
      expect_identical(refined$status, "converged", info = info)
    }
    line <- cases$line
    # A start with nothing to improve stays where it is.
    flat <- refine(function(x) 1, line$constraints, c(0.9, 0.4), c(-2, 2), 200, solver)
    expect_identical(flat$solution, c(0.9, 0.4), info = solver)
    # The budget holds.
    short <- refine(line$fitness, line$constraints, c(0.9, 0.4), c(-2, 2), 25, solver)
    expect_equal(short$calls, 25, info = solver)
    expect_identical(short$status, "max_calls", info = solver)
    # A stopping rule ends it at the first feasible point that meets it, and
    # the fitness's own error is the fitness's, also from inside nloptr.
    rule <- function(best) if (best <= 0.5 + 1e-3) "target"
    ended <- refine(line$fitness, line$constraints, c(0.9, 0.4), c(-2, 2), 3000, solver,
                    stop_rule = rule)
    expect_identical(ended$status, "target", info = solver)
    expect_lte(ended$fitness, 0.5 + 1e-3)
    calls <- 0
    failing <- function(x) {
      calls <<- calls + 1
      if (calls == 12) stop("the solver of the model diverged")
      line$fitness(x)
    }
    expect_error(refine(failing, line$constraints, c(0.9, 0.4), c(-2, 2), 3000, solver),
                 "the solver of the model diverged")
    expect_identical(calls, 12, info = solver)
  }
})

test_that("a search whose generations found no feasible point looks with the constraints alone", {
  # A feasible sliver the generations of a small population miss: a disc
  # of radius 1e-6 around (0.3, -0.6).
  disc <- function(x) sum((x - c(0.3, -0.6))^2) - 1e-12
  set.seed(5)
  counted <- 0
  fitness <- function(x) {
    counted <<- counted + 1
    sum(x)
  }
  expect_silent(result <- forecasting_ga(fitness, rep(-1, 2), rep(1, 2), constraints = disc,
                                         population_size = 6, max_calls = 1000))
  expect_true(result$feasible)
  expect_lte(disc(result$solution), 0)
  # The bottom of x1 + x2 on the disc.
  expect_true(all(is.na(result$history$best)))
  expect_equal(result$fitness, -0.3 - 1e-6 * sqrt(2), tolerance = 1e-9)
  expect_equal(result$fitness_calls, counted)
  # Without the refinement, nothing is looked for.
  set.seed(5)
  expect_warning(unrefined <- forecasting_ga(fitness, rep(-1, 2), rep(1, 2), constraints = disc,
                                             population_size = 6, max_calls = 1000,
                                             refine = FALSE),
                 "no point of the run satisfied the constraints")
  expect_false(unrefined$feasible)
})

test_that("the fitness and the constraints each get the `...` arguments they declare", {
  cost <- function(x, weight) weight * sum(x^2)
  capacity <- function(x, limit) x[1] + x[2] - limit
  set.seed(5)
  result <- forecasting_ga(cost, rep(-2, 2), rep(2, 2), constraints = capacity,
                           weight = 2, limit = -1, max_calls = 2000)
  expect_true(result$feasible)
  expect_equal(result$fitness, 2 * 0.5, tolerance = 1e-6)
  expect_equal(unname(result$solution), c(-0.5, -0.5), tolerance = 1e-4)
  expect_refusals(list(
    refused("`limt` is passed to `fitness` through `...`, but `fitness` has no argument of that name (nor has `constraints`).",
            cost, rep(-2, 2), rep(2, 2), constraints = capacity, weight = 2, limt = -1)))
})

test_that("integer = names are checked against the genes' names", {
  expect_refusals(list(
    refused("`integer` names `plate`, which is not a gene; the genes are `teeth`, `plates`.",
            sphere_named, c(teeth = 1, plates = 1), c(teeth = 9, plates = 9),
            integer = "plate"),
    refused("`integer` names genes (a character of length 1), but the bounds have no names",
            sphere_named, c(1, 1), c(9, 9), integer = "teeth")))
})

test_that("a run with constraints scored one point at a time refines with COBYLA", {
  # The tension spring of least weight (best known 0.012665232788).
  spring <- function(x) (x[3] + 2) * x[2] * x[1]^2
  limits <- function(x) c(1 - x[2]^3 * x[3] / (71785 * x[1]^4),
                          (4 * x[2]^2 - x[1] * x[2]) / (12566 * (x[2] * x[1]^3 - x[1]^4)) +
                            1 / (5108 * x[1]^2) - 1,
                          1 - 140.45 * x[1] / (x[2]^2 * x[3]), (x[1] + x[2]) / 1.5 - 1)
  run <- function(solver) {
    withr::local_options(tavelo.local_solver = solver)
    set.seed(4)
    forecasting_ga(spring, c(0.05, 0.25, 2), c(2, 1.3, 15), constraints = limits,
                   max_calls = 20000, target = 0.0126665)
  }
  auto <- run("auto")
  expect_identical(auto[c("solution", "fitness_calls")],
                   run("bobyqa")[c("solution", "fitness_calls")])
  lagrangian <- run("lbfgsb")
  for (result in list(auto, lagrangian)) {
    expect_true(result$feasible)
    expect_true(all(limits(result$solution) <= 0))
    expect_lte(result$fitness, 0.0126665)
  }
  expect_lt(auto$fitness_calls, lagrangian$fitness_calls)
})
