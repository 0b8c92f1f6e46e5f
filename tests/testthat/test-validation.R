# Argument refusals of forecasting_ga(): one sentence that names the
# argument, a condition of class tavelo_error_argument that reports the
# user's call, and no fitness call before it. The tables share one row shape
# (see expect_refusals() in helper-refusals.R); the refusals of a feature's
# own arguments (workers, integer genes, checkpoints, continued runs) sit
# with that feature's tests in the same shape.

sphere <- function(x) sum(x^2)

test_that("bad arguments are refused with a sentence that names them", {
  cases <- list(
    refused("`fitness` must be a function, not a character of length 1.", fitness = "sum"),
    refused("`forecast` must be a function, not NULL.", forecast = NULL),
    refused("`lower` must be a numeric vector, not a character of length 1.", lower = "a"),
    refused("`upper` must be a numeric vector, not a list of length 2.", upper = list(1, 2)),
    refused("`lower` must hold at least one value.", lower = numeric(0), upper = numeric(0)),
    refused("`lower` must contain only finite values (position 2 is NA).", lower = c(0, NA)),
    refused("`upper` must contain only finite values (position 2 is Inf).", upper = c(1, Inf)),
    refused("`lower` and `upper` must have the same length (3 and 2).", lower = c(0, 0, 0)),
    refused("`lower` must not exceed `upper` (position 2: 2 > 1).", lower = c(0, 2)),
    refused("`population_size` must be a single whole number from 1 to 2147483647, not 0.", population_size = 0),
    refused("`population_size` must be a single whole number from 1 to 2147483647, not 2.5.", population_size = 2.5),
    refused("`generations` must be a single whole number from 0 to 2147483647, not -1.", generations = -1),
    refused("`generations` must be a single whole number from 0 to 2147483647, not a logical of length 1.", generations = NA),
    refused("`elitism` must be below `population_size` (10), so at most 9, not 10.", elitism = 10, population_size = 10),
    refused("`crossover_prob` must be a single number between 0 and 1, not 1.5.", crossover_prob = 1.5),
    refused("`mutation_prob` must be a single number between 0 and 1, not a numeric of length 2.", mutation_prob = c(0.1, 0.2)),
    refused("`forecast_prob` must be a single number between 0 and 1, not NaN.", forecast_prob = NaN),
    refused("`forecast_parameter` must be a single whole number from 0 to 2147483647, not -1.", forecast_parameter = -1),
    refused("`monitor` must be a function, not a character of length 1.", monitor = "yes")
  )
  expect_refusals(cases, base = list(fitness = sphere, lower = c(0, 0), upper = c(1, 1),
                                     generations = 2))
})

test_that("stopping settings are checked", {
  cases <- list(
    refused("`target` must be a single number, not a character of length 1.", target = "0"),
    refused("`stall_generations` must be a single whole number from 1 to 2147483647, not 0.", stall_generations = 0),
    refused("`stall_tolerance` must be a single number of at least 0, not -1.", stall_tolerance = -1),
    refused("`time_limit` must be a single number of at least 0, not NA.", time_limit = NA_real_),
    refused("`monitor_every` must be a single whole number from 1 to 2147483647, not 0.5.", monitor_every = 0.5),
    refused("`progress` must be TRUE or FALSE, not a character of length 1.", progress = "yes")
  )
  expect_refusals(cases, base = list(fitness = sphere, lower = rep(-1, 3), upper = rep(1, 3),
                                     refine = FALSE))
})

test_that("arguments in ... that fit no setting and no fitness argument are refused", {
  takes_dots <- function(x, ...) sum(x^2)
  misspelt <- function(name, suggests, fitness) {
    row <- refused(paste0("`", name, "` is not a setting of forecasting_ga() and would be ",
                          "passed to `fitness`; did you mean `", suggests, "`?"), fitness, -1, 1)
    row$args[[name]] <- 100
    row
  }
  expect_refusals(list(
    misspelt("popsize", "population_size", sphere),
    misspelt("pop_size", "population_size", sphere),
    misspelt("generation", "generations", takes_dots),
    misspelt("maxcalls", "max_calls", takes_dots),
    misspelt("mutation_probability", "mutation_prob", takes_dots),
    misspelt("maximise", "maximize", takes_dots),
    refused("`offset` is passed to `fitness` through `...`, but `fitness` has no argument of that name.",
            sphere, -1, 1, offset = 1)
  ))
  # Names the fitness takes go to it, even when they look like a setting.
  shifted <- function(x, pop, offset) sum((x - offset)^2) + pop
  set.seed(11)
  result <- forecasting_ga(shifted, -1, 1, generations = 3, pop = 10, offset = 0.5)
  expect_equal(result$fitness, 10)
  expect_silent(forecasting_ga(takes_dots, -1, 1, generations = 1, offset = 2))
})

test_that("other optimisers' names, unnamed extras and names that bind the genes are refused", {
  takes_dots <- function(x, ...) sum(x^2)
  weighted <- function(x, w = 1) sum((x - w)^2)
  cases <- list(
    refused("`maxiter` is not a setting of forecasting_ga() and would be passed to `fitness`; use `generations`.", takes_dots, -1, 1, maxiter = 50),
    refused("; use `generations`.", takes_dots, -1, 1, itermax = 50),
    refused("; use `population_size`.", takes_dots, -1, 1, NP = 40),
    refused("; use `population_size`.", takes_dots, -1, 1, popSize = 40),
    refused("; use `mutation_prob`.", takes_dots, -1, 1, pmutation = 0.1),
    refused("; use `cluster`.", takes_dots, -1, 1, parallel = TRUE),
    refused("`seed` must be a single number", takes_dots, -1, 1, seed = "one"),
    refused("`fn` is not a setting of forecasting_ga(); give the function to minimise as `fitness`", fn = takes_dots, lower = -1, upper = 1),
    refused("`fitness`, the function to minimise, is missing.", lower = -1, upper = 1),
    refused("; give start points as `suggestions`", takes_dots, -1, 1, par = 0.5),
    refused("; forecasting_ga() has one method", takes_dots, -1, 1, method = "L-BFGS-B"),
    refused("; the refinement takes its gradients by finite differences", takes_dots, -1, 1, gr = identity),
    refused("settings are arguments of forecasting_ga() itself, not a `control` list.", takes_dots, -1, 1, control = list(itermax = 5)),
    refused("`x` is the argument `fitness` receives the genes in; a value passed under that name would replace them.", weighted, -1, 1, x = 0.5),
    refused("every argument in `...` must be named, as it is passed to `fitness` by name", weighted, -1, 1, forecast_identity, 0.5),
    refused("`u` was taken as `upper`, whose name it begins; write `upper` in full", weighted, c(-1, -1), u = 1),
    refused("`fit` was taken as `fitness`", fit = weighted, -1, 1)
  )
  expect_refusals(cases)
  # forecasting_optimizer() answers the same names alike.
  expect_refusals(list(
    refused("`popSize` is not a setting of forecasting_ga(); use `population_size`.", -1, 1, popSize = 40),
    refused("`popsize` is not a setting of forecasting_ga(); did you mean `population_size`?", -1, 1, popsize = 40),
    refused("`seed` must be a single number", -1, 1, seed = "one")),
    fun = forecasting_optimizer)
})

test_that("seed = gives the run made after set.seed(), as forecasting_optimizer() does", {
  set.seed(11)
  after_set <- forecasting_ga(sphere, rep(-1, 2), rep(1, 2), generations = 5, refine = FALSE,
                              progress = FALSE)
  seeded <- forecasting_ga(sphere, rep(-1, 2), rep(1, 2), generations = 5, refine = FALSE,
                           progress = FALSE, seed = 11)
  expect_identical(seeded$population, after_set$population)
  for (restarts in 1:2) {
    seeded$restarts <- restarts
    expect_output(print(seeded), c("\\(1 restart\\)", "\\(2 restarts\\)")[restarts])
  }
})

test_that("argument errors are classed conditions that report the user's call", {
  condition <- tryCatch(forecasting_ga(sphere, -1, 1, popsize = 10), error = identity)
  expect_s3_class(condition, "tavelo_error_argument")
  expect_identical(deparse(conditionCall(condition)), "forecasting_ga(sphere, -1, 1, popsize = 10)")
  condition <- tryCatch(forecasting_ga(sphere, -1, 1, crossover_prob = 2), error = identity)
  expect_s3_class(condition, "tavelo_error_argument")
  expect_identical(conditionCall(condition)[[1]], as.name("forecasting_ga"))
})

test_that("callbacks of the wrong form are refused before the first fitness call", {
  calls <- 0
  counted <- function(x) { calls <<- calls + 1; sum(x^2) }
  cases <- list(
    refused("`monitor` must be a function of the form function(generation, best, mean, median) or function(state); it takes 2 arguments (object, extra).", monitor = function(object, extra) TRUE),
    refused("`forecast` must be a function of the form function(genes, ancestry, steps, probability, window); it takes 2 arguments (genes, ancestry).", forecast = function(genes, ancestry) genes),
    refused("`fitness` must be a function of the form function(x), called with one chromosome; it takes 0 arguments.", fitness = function() 1),
    refused("`fitness` needs `data`, which the run does not pass and `...` does not give; give it a default or pass it by name in `...`.", fitness = function(x, data) sum(x))
  )
  expect_refusals(cases, base = list(fitness = counted, lower = -1, upper = 1))
  expect_identical(calls, 0)
})
