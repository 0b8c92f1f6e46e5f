# Faults outside the callbacks' own errors: R refusing an allocation, answers
# the garbage collector could reclaim, nested runs, clusters that break,
# settings that overflow. After each, the next run must be an ordinary one.

registered <- function() .Call("tavelo_registered_chromosomes", PACKAGE = "tavelo")
sphere <- function(x) sum(x^2)

reference_run <- function() {
  set.seed(90)
  forecasting_ga(sphere, c(-1, -1), c(1, 1), population_size = 6, generations = 3,
                 refine = FALSE)$population
}

test_that("an allocation R refuses ends the run cleanly and the next run is an ordinary one", {
  expected <- reference_run()
  limit <- mem.maxVSize()
  on.exit(mem.maxVSize(limit))
  # The population (native memory) fits; its result matrix of 2000 x 10000
  # doubles (160 MB) does not fit under a vector heap capped at 100 MB.
  gc()
  mem.maxVSize(100)
  skip_if(mem.maxVSize() > 100, "the vector heap cannot be capped in this session")
  expect_error(.Call("tavelo_forecasting_ga", function(x) 0, 2000L, rep(1, 2000), rep(0, 2000),
                     0.8, 0.05, 0.5, 0L, 10000L, 0L, 1L, forecast_identity, PACKAGE = "tavelo"),
               "vector memory exhausted")
  mem.maxVSize(limit)
  expect_identical(registered(), 0)
  expect_identical(reference_run(), expected)
})

test_that("answers stay intact when reading back the generator state runs R code", {
  # Setting an invalid `.Random.seed` makes the reload warn; the handler
  # collects garbage and allocates while the answer waits to be stored.
  churn <- function(w) {
    gc()
    junk <- lapply(1:20000, function(i) i + 0.125)
    invokeRestart("muffleWarning")
  }
  spoil_seed <- function() assign(".Random.seed", 0.5, envir = globalenv())
  returned <- numeric(0)
  per_row <- function(x) {
    v <- sum(x^2) + 0
    returned[length(returned) + 1] <<- v
    spoil_seed()
    v
  }
  set.seed(1)
  r <- withCallingHandlers(forecasting_ga(per_row, c(-1, -1), c(1, 1), population_size = 4,
                                          generations = 1, refine = FALSE), warning = churn)
  expect_length(setdiff(r$population_fitness, returned), 0)

  returned <- numeric(0)
  whole <- function(m) {
    v <- rowSums(m^2) + 0
    returned <<- c(returned, v)
    spoil_seed()
    v
  }
  set.seed(1)
  r <- withCallingHandlers(forecasting_ga(whole, c(-1, -1), c(1, 1), population_size = 4,
                                          generations = 1, refine = FALSE, vectorized = TRUE),
                           warning = churn)
  expect_length(setdiff(r$population_fitness, returned), 0)

  injected <- function(genes, ...) {
    spoil_seed()
    c(0.123, 0.456) + 0
  }
  set.seed(1)
  r <- withCallingHandlers(forecasting_ga(sphere, c(-1, -1), c(1, 1), forecast = injected,
                                          population_size = 3, elitism = 0, generations = 1,
                                          mutation_prob = 0, crossover_prob = 0,
                                          refine = FALSE), warning = churn)
  expect_true(any(apply(r$population, 1, function(row) isTRUE(all.equal(row, c(0.123, 0.456))))))
})

test_that("a callback's own error reaches the user when its generator state is invalid", {
  old <- options(warn = 2)
  on.exit(options(old))
  spoiling <- function(x) {
    assign(".Random.seed", 0.5, envir = globalenv())
    stop("the fitness failed on its own")
  }
  set.seed(2)
  expect_error(.Call("tavelo_forecasting_ga", spoiling, 2L, c(1, 1), c(-1, -1), 0.8, 0.05, 0.5,
                     0L, 4L, 1L, 1L, forecast_identity, PACKAGE = "tavelo"),
               "the fitness failed on its own")
  expect_error(tryCatch(forecasting_ga(spoiling, c(-1, -1), c(1, 1)), error = stop),
               "the fitness failed on its own")
  options(old)
  expect_identical(registered(), 0)
  set.seed(90)
  expect_identical(reference_run(), {
    set.seed(90)
    reference_run()
  })
})

test_that("settings that overflow or cannot be met are refused before the run", {
  expect_error(forecasting_ga(sphere, c(-1e308, -1), c(1e308, 1)),
               "`upper - lower` must be a finite number, but at position 1", fixed = TRUE)
  expect_error(forecasting_ga(sphere, c(-1, -1), c(1, 1), cluster = 1e6),
               "`cluster` must be at most", fixed = TRUE)
  expect_error(forecasting_ga(sphere, rep(-1, 100), rep(1, 100), population_size = 1e9),
               "the run would hold at least", fixed = TRUE)
  old <- options(tavelo.max_memory = 1e5)
  on.exit(options(old))
  expect_error(forecasting_ga(sphere, rep(-1, 5), rep(1, 5), population_size = 1000),
               "more than the 0 MB available", fixed = TRUE)
  # The number of generations does not change what a run holds.
  expect_no_error(forecasting_ga(sphere, rep(-1, 5), rep(1, 5), population_size = 6,
                                 generations = 2e9, max_calls = 60))
  options(old)
  for (value in list(NA, NaN, Inf, -Inf, 1e10)) {
    expect_error(.Call("tavelo_forecasting_ga", sphere, 2L, c(1, 1), c(0, 0), 0.8, 0.05, 0.5,
                       0L, 4L, value, 1L, forecast_identity, PACKAGE = "tavelo"),
                 "iterations must be a whole number within the integer range (got NA)",
                 fixed = TRUE)
    expect_error(.Call("tavelo_forecasting_ga", sphere, 2L, c(1, 1), c(0, 0), 0.8, 0.05, 0.5,
                       value, 4L, 2L, 1L, forecast_identity, PACKAGE = "tavelo"),
                 "elitism must be a whole number within the integer range (got NA)", fixed = TRUE)
  }
})

test_that("the linear trend stays finite for the largest forecast parameter", {
  ancestry <- rbind(c(1, 2), c(1.5, 2.5), c(2, 3))
  expect_silent(far <- forecast_linear_trend(ancestry[3, ], ancestry, .Machine$integer.max, 1, 5L))
  expect_true(all(is.finite(far)))
  set.seed(3)
  result <- forecasting_ga(sphere, c(-1, -1), c(1, 1), forecast_parameter = .Machine$integer.max,
                           forecast_prob = 1, generations = 20)
  expect_true(all(is.finite(result$population)))
})

test_that("an interrupt while a large population is built is honoured at once", {
  skip_on_cran()
  skip_on_os("windows")
  # Under AddressSanitizer every chromosome is a block of its own, and
  # freeing 4e7 of them one by one takes minutes.
  skip_if(nzchar(Sys.getenv("ASAN_OPTIONS")), "a sanitizer build frees chromosomes one by one")
  system(sprintf("(sleep 1; kill -INT %d) > /dev/null 2>&1 &", Sys.getpid()))
  started <- proc.time()[["elapsed"]]
  outcome <- tryCatch(.Call("tavelo_forecasting_ga", function(x) 0, 2L, c(1, 1), c(0, 0), 0.8,
                            0.05, 0.5, 0L, 40000000L, 0L, 1L, forecast_identity,
                            PACKAGE = "tavelo"),
                      interrupt = function(condition) "interrupted")
  expect_identical(outcome, "interrupted")
  expect_lt(proc.time()[["elapsed"]] - started, 5)
  expect_identical(registered(), 0)
})

test_that("a nested run on the outer run's cluster is refused without touching it", {
  skip_on_cran()
  cluster <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cluster))
  each <- local(function(x) sum(abs(x - 0.3)), baseenv())
  nested_refusals <- 0
  nesting <- function(genes, ...) {
    refused <- tryCatch({
      forecasting_ga(each, c(-1, -1), c(1, 1), cluster = cluster, generations = 1)
      FALSE
    }, error = function(e) grepl("already in progress", conditionMessage(e)))
    nested_refusals <<- nested_refusals + refused
    genes
  }
  run <- function(forecast) {
    set.seed(91)
    forecasting_ga(each, c(-1, -1), c(1, 1), forecast = forecast, population_size = 6,
                   generations = 3, refine = FALSE, cluster = cluster)$population
  }
  expect_identical(run(nesting), run(forecast_identity))
  expect_identical(nested_refusals, 3)
  # The cluster is still in step.
  expect_identical(parallel::clusterEvalQ(cluster, "fresh"), list("fresh", "fresh"))
})

test_that("an interrupt or a dead worker on a user's cluster ends the run saying what to do", {
  skip_on_cran()
  skip_on_os("windows")
  cluster <- parallel::makeCluster(2)
  slow <- local(function(x) {
    Sys.sleep(0.5)
    sum(x^2)
  }, baseenv())
  system(sprintf("(sleep 1; kill -INT %d) > /dev/null 2>&1 &", Sys.getpid()))
  expect_error(forecasting_ga(slow, c(-1, -1), c(1, 1), population_size = 8, generations = 5,
                              cluster = cluster),
               "their answers are still queued", class = "tavelo_error_cluster")
  parallel::stopCluster(cluster)

  cluster <- parallel::makeCluster(2)
  pids <- unlist(parallel::clusterCall(cluster, Sys.getpid))
  tools::pskill(pids[2])
  Sys.sleep(0.5)
  expect_error(forecasting_ga(sphere, c(-1, -1), c(1, 1), population_size = 4, generations = 1,
                              cluster = cluster),
               "stopped answering", class = "tavelo_error_cluster")
  # A cluster with a dead worker cannot be stopped in order: end the other
  # worker and close the connections by hand.
  tools::pskill(pids[1])
  for (node in cluster) try(close(node$con), silent = TRUE)
})
