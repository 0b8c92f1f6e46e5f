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
    list(c(TRUE, FALSE, TRUE), "a logical vector with one value per gene (2)"),
    list(3, "gene numbers from 1 to 2"),
    list(1.5, "gene numbers from 1 to 2"),
    list("rate", "`integer` must be"),
    list(NA, "`integer` must be")
  )
  for (case in cases) {
    expect_error(forecasting_ga(function(x) sum(x^2), c(0, 0), c(1, 1), integer = case[[1]]),
                 case[[2]], fixed = TRUE, class = "tavelo_error_argument",
                 info = format(case[[1]]))
  }
  expect_error(forecasting_ga(function(x) sum(x^2), c(0.2, 0), c(0.8, 1), integer = 1),
               "makes gene 1 a whole number, but its bounds 0.2 and 0.8 hold none",
               fixed = TRUE, class = "tavelo_error_argument")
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
