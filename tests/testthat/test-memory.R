# A run of forecasting_ga() deletes, between generations, the chromosomes no
# later step can reach; the documented entry point keeps every one. The run
# must be the same either way, down to the ancestry matrices the forecast
# function sees.

registered <- function() .Call("tavelo_registered_chromosomes", PACKAGE = "tavelo")

test_that("forecasting_ga() holds what the father lines need, and runs as if it kept everything", {
  P <- 20L
  L <- 4L
  # The forecast reads the whole ancestry matrix, so a father line that lost
  # a chromosome would change the run.
  seen <- list()
  averaging <- function(genes, ancestry, ...) {
    seen[[length(seen) + 1L]] <<- ancestry
    colMeans(ancestry)
  }
  peak <- 0
  counting <- function(x) {
    peak <<- max(peak, registered())
    sum((x - 0.3)^2)
  }
  run_both <- function(generations) {
    seen <<- list()
    peak <<- 0
    set.seed(42)
    through_r <- forecasting_ga(counting, rep(-1, L), rep(1, L), forecast = averaging,
                                population_size = P, generations = generations, elitism = 2,
                                mutation_prob = 0.05, forecast_parameter = 1, refine = FALSE)
    list(population = through_r$population, seed = .Random.seed, ancestry = seen, peak = peak)
  }
  run_documented <- function(generations) {
    seen <<- list()
    peak <<- 0
    set.seed(42)
    population <- .Call("tavelo_forecasting_ga", counting, L, rep(1, L), rep(-1, L), 0.8, 0.05,
                        0.5, 2L, P, as.integer(generations), 1L, averaging, PACKAGE = "tavelo")
    list(population = population, seed = .Random.seed, ancestry = seen, peak = peak)
  }
  long <- run_both(1000)
  kept_all <- run_documented(1000)
  expect_identical(long$population, kept_all$population)
  expect_identical(long$seed, kept_all$seed)
  expect_identical(long$ancestry, kept_all$ancestry)
  # Every generation makes the forecast chromosome and two children per
  # breeding pass: the documented entry point holds all of them by the last
  # pass; the R interface, after 1000 generations, not even what 100 make.
  per_generation <- 1 + 2 * (floor((P - 2 - 1) / 2) + 1)
  expect_identical(kept_all$peak, P + 1000 * per_generation)
  expect_lt(long$peak, P + 100 * per_generation)
  expect_identical(registered(), 0)
})
