# Integer genes: the fitness only ever sees whole numbers within their
# bounds, every whole number can be drawn, points that round alike are one
# point, and the answer is integral.

test_that("the fitness sees whole numbers within the bounds on every path", {
  target <- c(2.3, -1.7, 0.4)
  cases <- list(
    serial = list(max_calls = 1500),
    vectorized = list(max_calls = 1500, vectorized = TRUE),
    generations_only = list(generations = 150),
    maximised = list(generations = 150, maximize = TRUE)
  )
  for (name in names(cases)) {
    seen <- NULL
    settings <- cases[[name]]
    sign <- if (isTRUE(settings$maximize)) -1 else 1
    fitness <- if (isTRUE(settings$vectorized)) {
      function(x) {
        seen <<- rbind(seen, x)
        sign * rowSums(sweep(x, 2, target)^2)
      }
    } else {
      function(x) {
        seen <<- rbind(seen, x)
        sign * sum((x - target)^2)
      }
    }
    set.seed(2)
    result <- do.call(forecasting_ga, c(list(fitness, lower = c(-4.5, -5, -5),
                                             upper = c(5, 4.9, 5), integer = c(1, 2)),
                                        settings))
    expect_true(all(seen[, 1:2] == round(seen[, 1:2])), info = name)
    expect_true(all(seen[, 1] >= -4 & seen[, 1] <= 5 & seen[, 2] >= -5 & seen[, 2] <= 4),
                info = name)
    expect_identical(unname(result$solution[1:2]), c(2, -2), info = name)
    expect_true(all(result$population[, 1:2] == round(result$population[, 1:2])), info = name)
    expect_equal(unname(result$solution[3]), 0.4, tolerance = 1e-6, info = name)
  }
})

test_that("every whole number within the bounds is drawn alike, the end ones too", {
  set.seed(3)
  founders <- forecasting_ga(function(x) 0, lower = 0.5, upper = 3.5, integer = TRUE,
                             population_size = 600, generations = 0, refine = FALSE)
  counts <- table(factor(founders$population[, 1], levels = 0:4))
  expect_identical(as.vector(counts[c("0", "4")]), c(0L, 0L))
  expect_true(all(counts[c("1", "2", "3")] > 160))
})

test_that("points that round alike cost one call", {
  calls <- 0
  set.seed(4)
  result <- forecasting_ga(function(x) {
    calls <<- calls + 1
    sum(abs(x - 2))
  }, lower = rep(0, 2), upper = rep(4, 2), integer = TRUE, generations = 40)
  # 25 points in the box: none is asked for twice.
  expect_lte(calls, 25)
  expect_equal(result$fitness_calls, calls)
  expect_identical(unname(result$solution), c(2, 2))
})

test_that("the refinement and the Hessian move the real genes only", {
  seen <- NULL
  fitness <- function(p) {
    seen <<- rbind(seen, p)
    (p[["k"]] - 3)^2 + 10 * (p[["rate"]] - 0.123456789)^2
  }
  set.seed(5)
  result <- forecasting_ga(fitness, lower = c(k = 1, rate = 0), upper = c(k = 8, rate = 1),
                           integer = "k", max_calls = 1200, hessian = TRUE)
  expect_true(all(seen[, "k"] == round(seen[, "k"])))
  expect_gt(result$refine_calls, 0)
  expect_equal(result$solution[["rate"]], 0.123456789, tolerance = 1e-7)
  expect_identical(result$solution[["k"]], 3)
  expect_true(is.na(result$hessian["k", "k"]))
  expect_equal(result$hessian["rate", "rate"], 20, tolerance = 1e-4)
})

test_that("integer genes are checked before the run", {
  cases <- list(
    refused("a logical vector with one value per gene (2)", integer = c(TRUE, FALSE, TRUE)),
    refused("gene numbers from 1 to 2", integer = 3),
    refused("gene numbers from 1 to 2", integer = 1.5),
    refused("`integer` names genes (a character of length 1), but the bounds have no names",
            integer = "rate"),
    refused("`integer` must be", integer = NA),
    refused("makes gene 1 a whole number, but its bounds 0.2 and 0.8 hold none",
            lower = c(0.2, 0), upper = c(0.8, 1), integer = 1)
  )
  expect_refusals(cases, base = list(fitness = function(x) sum(x^2), lower = c(0, 0),
                                     upper = c(1, 1)))
})

test_that("integer genes survive a checkpoint and ask and tell", {
  fitness <- function(x) sum((x - c(1.2, 3.7))^2)
  set.seed(6)
  short <- forecasting_ga(fitness, c(0, 0), c(5, 5), integer = 2, generations = 10,
                          refine = FALSE)
  longer <- continue_run(short, generations = 25)
  set.seed(6)
  direct <- forecasting_ga(fitness, c(0, 0), c(5, 5), integer = 2, generations = 25,
                           refine = FALSE)
  expect_identical(longer$population, direct$population)
  opt <- forecasting_optimizer(c(0, 0), c(5, 5), integer = 2, generations = 3, seed = 7)
  points <- ask(opt)
  expect_true(all(points[, 2] == round(points[, 2])))
})

test_that("after the refinement, integer genes step to a better whole number", {
  refine_with <- function(constraints) {
    values <- if (!is.null(constraints)) tavelo:::checked_constraints(constraints)
    function(fitness) {
      function(start, start_fitness, lower, upper, budget) {
        if (is.null(values)) {
          tavelo:::refine_solution(fitness, start, start_fitness, lower, upper, budget)
        } else {
          tavelo:::refine_constrained(fitness, values, start, start_fitness, lower, upper, budget)
        }
      }
    }
  }
  cases <- list(
    # Plain steps reach k = 3 one call each; the rate is refined after.
    coupled = list(fitness = function(p) (p[1] - 3)^2 + 10 * (p[2] - 0.1 * p[1])^2,
                   constraints = NULL, start = c(6, 0.6), best = c(3, 0.3), value = 0),
    # Every plain step is infeasible or worse (rate * k >= 6): only steps
    # with the rate refined from them find k = 2, rate = 3.
    infeasible_steps = list(fitness = function(p) 2 * p[1] + p[2],
                            constraints = function(p) 6 - p[1] * p[2], start = c(4, 1.5),
                            best = c(2, 3), value = 7))
  for (name in names(cases)) {
    case <- cases[[name]]
    calls <- 0
    fitness <- function(p) {
      calls <<- calls + 1
      case$fitness(p)
    }
    answer_value <- function(x, value) {
      if (is.null(case$constraints) || case$constraints(x) <= 0) value else Inf
    }
    start_value <- function(x) list(value = fitness(x), calls = 1)
    start <- list(solution = case$start, fitness = case$fitness(case$start))
    stepped <- tavelo:::integer_steps(refine_with(case$constraints)(fitness), start_value,
                                      answer_value, start, c(1, 0), c(6, 10), 1L, 5000)
    expect_equal(stepped$solution, case$best, tolerance = 1e-6, info = name)
    expect_equal(stepped$fitness, case$value, tolerance = 1e-6, info = name)
    expect_identical(stepped$solution[1], case$best[1], info = name)
    expect_equal(stepped$calls, calls, info = name)
  }
  # The budget holds: no step is tried without the calls for it.
  short <- tavelo:::integer_steps(refine_with(NULL)(cases$coupled$fitness),
                                  function(x) list(value = cases$coupled$fitness(x), calls = 1),
                                  function(x, value) value, list(solution = c(6, 0.6), fitness = 9),
                                  c(1, 0), c(6, 10), 1L, 2)
  expect_lte(short$calls, 2)
  expect_identical(short$status, "max_calls")
})

test_that("with constraints too, every call sees whole numbers and the answer is the optimum", {
  # A weighted quadratic with two integer and two real genes and one active
  # linear constraint; its optimum, found by enumerating the integers and
  # solving for the real genes in closed form, is 3.897143 at (1, -2, 5/14,
  # 23/14).
  weights <- 1:4
  target <- c(2.6, -1.4, 0.7, 1.9)
  whole <- TRUE
  fitness <- function(x) {
    if (any(x[1:2] != round(x[1:2]))) whole <<- FALSE
    sum(weights * (x - target)^2)
  }
  set.seed(1)
  result <- forecasting_ga(fitness, rep(-3, 4), rep(3, 4), integer = 1:2,
                           constraints = function(x) sum(x) - 1, max_calls = 3000)
  expect_true(whole)
  expect_true(result$feasible)
  expect_identical(unname(result$solution[1:2]), c(1, -2))
  expect_equal(unname(result$solution[3:4]), c(5, 23) / 14, tolerance = 1e-6)
  expect_equal(result$fitness, sum(weights * (c(1, -2, 5 / 14, 23 / 14) - target)^2),
               tolerance = 1e-10)
})
