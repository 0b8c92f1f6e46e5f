# The archive of every fitness call, and searches started from an earlier
# one's points.

sphere <- function(x) sum(x^2)
shifted <- function(x) sum((x - 0.25)^2)

test_that("the archive holds one row per fitness call, as the fitness saw it", {
  for (vectorized in c(FALSE, TRUE)) {
    for (maximize in c(FALSE, TRUE)) {
      label <- paste("vectorized", vectorized, "maximize", maximize)
      seen <- list()
      one <- function(x) {
        seen[[length(seen) + 1]] <<- x
        if (maximize) -shifted(x) else shifted(x)
      }
      fitness <- if (vectorized) function(m) apply(m, 1, one) else one
      set.seed(8)
      result <- forecasting_ga(fitness, c(a = -1, b = -1), c(a = 1, b = 1), max_calls = 1500,
                               population_size = 10, elitism = 2, maximize = maximize,
                               vectorized = vectorized, keep_evaluations = TRUE,
                               suggestions = rbind(c(0.5, 0.5), c(-0.5, 0.5)))
      archive <- result$evaluations
      expect_identical(names(archive), c("generation", "origin", "a", "b", "fitness"),
                       label = label)
      expect_identical(nrow(archive), as.integer(result$fitness_calls), label = label)
      # The fitness sees genes named as the bounds.
      expect_identical(names(seen[[1]]), c("a", "b"), label = label)
      expect_identical(unname(as.matrix(archive[, c("a", "b")])), unname(do.call(rbind, seen)),
                       label = label)
      expect_identical(archive$fitness, vapply(seen, one, numeric(1)), label = label)
      # Origins follow the layout of every generation.
      expect_identical(archive$origin[1:10], c("suggestion", "suggestion", rep("founder", 8)),
                       label = label)
      expect_true(all(archive$origin %in% c("founder", "suggestion", "restart", "elite",
                                             "forecast", "child", "refinement")),
                  label = label)
      # Elites and copies of scored points are never called.
      expect_false("elite" %in% archive$origin, label = label)
      expect_identical(anyDuplicated(archive[, c("a", "b")]), 0L, label = label)
      expect_false(is.unsorted(archive$generation), label = label)
      # Every row's generation is one of the history's; the last generation
      # may have asked for no new point (which ends a round).
      expect_true(all(archive$generation %in% result$history$generation), label = label)
      expect_gte(max(archive$generation[archive$origin != "refinement"]),
                 max(result$history$generation) - 1L, label = label)
    }
  }
  # With a noisy fitness the elites are called again, and say so.
  set.seed(9)
  noisy <- forecasting_ga(sphere, c(-1, -1), c(1, 1), generations = 3, population_size = 8,
                          noisy = TRUE, keep_evaluations = TRUE)
  expect_identical(noisy$evaluations$origin[9:10], c("elite", "forecast"))
  expect_identical(sum(noisy$evaluations$origin == "confirmation"), 100L)
})

test_that("a fitness that keeps its argument keeps the genes it was given", {
  # A run hands the next call the last call's vector when nothing else
  # refers to it; every way R code can keep the vector must see it unchanged.
  keepers <- list(
    variable = function(x) x,
    attribute = function(x) {
      attr(x, "kept") <- TRUE
      x
    },
    environment = function(x) environment(),
    closure = function(x) function() x
  )
  for (name in names(keepers)) {
    for (named in c(FALSE, TRUE)) {
      label <- paste(name, "named", named)
      kept <- list()
      copies <- list()
      keeper <- keepers[[name]]
      fitness <- function(x) {
        kept[[length(kept) + 1]] <<- keeper(x)
        copies[[length(copies) + 1]] <<- unname(x + 0)
        sum(x^2)
      }
      lower <- if (named) c(a = -1, b = -1, c = -1) else c(-1, -1, -1)
      set.seed(3)
      result <- forecasting_ga(fitness, lower, -lower, generations = 6, population_size = 8,
                               refine = FALSE)
      seen <- lapply(kept, function(k) {
        value <- switch(name,
          environment = get("x", envir = k),
          closure = k(),
          k
        )
        unname(as.vector(value))
      })
      expect_length(seen, result$fitness_calls)
      expect_identical(seen, copies, label = label)
      expect_identical(anyDuplicated(copies), 0L, label = label)
    }
  }
})

test_that("a search started from an earlier one scores none of its points again", {
  set.seed(10)
  first <- forecasting_ga(shifted, rep(-1, 3), rep(1, 3), max_calls = 2000,
                          keep_evaluations = TRUE)
  key <- function(m) apply(m, 1, function(p) paste(sprintf("%a", p), collapse = " "))
  for (start in list(first, first$evaluations)) {
    calls <- list()
    counted <- function(x) {
      calls[[length(calls) + 1]] <<- x
      shifted(x)
    }
    set.seed(11)
    second <- forecasting_ga(counted, rep(-1, 3), rep(1, 3), max_calls = 500,
                             suggestions = start)
    known <- if (is.data.frame(start)) as.matrix(start[, 3:5]) else start$population
    expect_length(intersect(key(do.call(rbind, calls)), key(known)), 0)
    # It starts from the earlier answer, so it is at least as good.
    expect_lte(second$fitness, first$fitness)
  }
  expect_refusals(list(
    refused("`suggestions` is a result with 3 genes, but `lower` has 2.",
            lower = rep(-1, 2), upper = rep(1, 2), suggestions = first),
    refused("`suggestions` as a data frame needs a column `fitness`",
            suggestions = data.frame(a = 1, b = 2, c = 3)),
    refused("needs 3 numeric columns, one per gene",
            suggestions = data.frame(a = 1, b = "x", c = 3, fitness = 1))
  ), base = list(fitness = shifted, lower = rep(-1, 3), upper = rep(1, 3)))
})
