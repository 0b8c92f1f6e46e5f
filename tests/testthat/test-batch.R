# Whole-population scoring: one call per scoring pass on the population
# matrix, in this process or split over a cluster.

row_fitness <- function(x) sum(abs(x - 0.3)) + prod(x)
batch_fitness <- function(m) apply(m, 1, row_fitness)

test_that("whole-population and per-chromosome scoring give the same run", {
  for (P in c(1, 2, 17)) {
    for (elitism in unique(c(0, P - 1))) {
      for (generations in c(0, 1, 5)) {
        run <- function(fitness, vectorized) {
          set.seed(60)
          # Some of these settings leave no place for children, which warns.
          result <- suppressWarnings(
            forecasting_ga(fitness, rep(-1, 3), rep(1, 3), population_size = P,
                           elitism = elitism, generations = generations, vectorized = vectorized))
          list(result$population, result$population_fitness, result$history, .Random.seed)
        }
        label <- sprintf("P = %d, elitism = %d, generations = %d", P, elitism, generations)
        expect_identical(run(batch_fitness, TRUE), run(row_fitness, FALSE), label = label)
      }
    }
  }
})

test_that("the fitness function sees the population matrix in the population's order", {
  seen <- list()
  set.seed(61)
  result <- forecasting_ga(function(m) {
    seen[[length(seen) + 1]] <<- m
    rowSums(m^2)
  }, rep(-1, 2), rep(1, 2), population_size = 5, generations = 3, vectorized = TRUE,
  refine = FALSE, noisy = TRUE)
  # Four passes, then the hundred single rows that confirm the answer.
  expect_length(seen, 4 + 100)
  expect_true(all(vapply(seen[-(1:4)], nrow, integer(1)) == 1L))
  seen <- seen[1:4]
  for (m in seen) {
    expect_type(m, "double")
    expect_identical(names(attributes(m)), "dim")
    expect_identical(dim(m), c(5L, 2L))
  }
  # The last pass scored the final population before its sort.
  last <- seen[[4]]
  expect_setequal(rowSums(last^2), result$population_fitness)
  # A batch fitness that draws random numbers draws them where a
  # per-chromosome one would: before the generation step.
  noisy_rows <- function(m) apply(m, 1, function(x) sum(x^2)) + runif(nrow(m))
  noisy_each <- function(x) sum(x^2) + runif(1)
  set.seed(62)
  a <- forecasting_ga(noisy_rows, rep(-1, 2), rep(1, 2), population_size = 6,
                      generations = 4, vectorized = TRUE, noisy = TRUE)$population
  set.seed(62)
  b <- forecasting_ga(noisy_each, rep(-1, 2), rep(1, 2), population_size = 6,
                      generations = 4, noisy = TRUE)$population
  expect_identical(a, b)
  # A deterministic fitness is shown only the rows it has not scored, each
  # once, in the population's order.
  seen <- list()
  set.seed(61)
  forecasting_ga(function(m) {
    seen[[length(seen) + 1]] <<- m
    rowSums(m^2)
  }, rep(-1, 2), rep(1, 2), population_size = 5, generations = 3, vectorized = TRUE,
  refine = FALSE)
  rows <- do.call(rbind, seen)
  expect_identical(anyDuplicated(rows), 0L)
  expect_lt(nrow(rows), 5 * 4)
})

test_that("bad answers of a whole-population fitness are refused naming the length", {
  cases <- list(
    list(function(m) 1:3, "must return 6 numbers, one per row of the population matrix; it returned 3 values"),
    list(function(m) rep("a", nrow(m)), "it returned a character value"),
    list(function(m) NULL, "it returned NULL"),
    list(function(m) as.list(rowSums(m)), "it returned a list value"),
    list(function(m) stop("batch broke"), "batch broke")
  )
  for (case in cases) {
    expect_error(forecasting_ga(case[[1]], rep(-1, 2), rep(1, 2), population_size = 6,
                                generations = 2, vectorized = TRUE),
                 case[[2]], fixed = TRUE)
  }
  expect_error(forecasting_ga(row_fitness, 0, 1, vectorized = NA),
               "`vectorized` must be TRUE or FALSE, not a logical of length 1.", fixed = TRUE)
  expect_error(forecasting_ga(row_fitness, 0, 1, cluster = 0),
               "`cluster` must be NULL, a number of local workers, \"mirai\", a cluster from parallel::makeCluster() or mirai::make_cluster(), or a function of X and FUN that maps FUN over X, not 0.",
               fixed = TRUE)
})

test_that("a run on a two-worker cluster equals the run in this process", {
  skip_on_cran()
  cluster <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cluster))
  # Functions whose environment is the base environment travel to the workers
  # without this test's frames.
  each <- local(function(x, shift) sum(abs(x - shift)) + prod(x), baseenv())
  rows <- local(function(m, shift) rowSums(abs(m - shift)) + apply(m, 1, prod), baseenv())
  run <- function(...) {
    set.seed(63)
    forecasting_ga(lower = rep(-1, 3), upper = rep(1, 3), population_size = 9,
                   generations = 4, shift = 0.3, ...)$population
  }
  sequential <- run(fitness = each)
  expect_identical(run(fitness = each, cluster = cluster), sequential)
  expect_identical(run(fitness = rows, vectorized = TRUE, cluster = cluster), sequential)
  expect_identical(run(fitness = each, cluster = 2), sequential)
})
