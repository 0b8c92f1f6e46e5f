#' Minimise a function with the forecasting genetic algorithm
#'
#' A real-valued genetic algorithm with elitism, tournament selection,
#' blend crossover and uniform mutation, extended by a forecasting operator:
#' every generation the function `forecast` is shown the best chromosome's
#' genes and the genes of its line of fathers, and the vector it returns joins
#' the next generation as a new chromosome.
#'
#' Each generation scores every chromosome with `fitness`, sorts the
#' population (lowest fitness first; `NA` and `NaN` rank last), carries the
#' `elitism` best chromosomes over unchanged, adds the forecast chromosome and
#' fills the remaining places with children: two tournaments of two random
#' candidates choose the parents, every gene is blended with probability
#' `crossover_prob` and every gene of each child is drawn anew within its
#' bounds with probability `mutation_prob`. Children of the blend stay within
#' the bounds; the forecast chromosome holds whatever `forecast` returns.
#'
#' All random numbers come from R's generator in a fixed order, so a run
#' repeats exactly after [set.seed()], also when `fitness` or `forecast` draw
#' random numbers themselves. Every chromosome of a run is kept in memory
#' until the run ends (the ancestry matrices reach back through all of them):
#' memory grows with `population_size * generations * length(lower)`.
#'
#' @param fitness The function to minimise. It is called with one chromosome,
#'   a double vector of `length(lower)` values, plus the arguments in `...`,
#'   and must return a single number; smaller is better.
#' @param lower,upper Numeric vectors of the lower and upper bound of every
#'   gene; their length is the number of genes. Names carry over to the
#'   solution.
#' @param forecast The forecast function, called once per generation with five
#'   unnamed arguments (genes, ancestry matrix, `forecast_parameter`,
#'   `forecast_prob`, 5); it must return at least `length(lower)` numbers. See
#'   [forecast_operators] for the built-in ones.
#' @param ... Further arguments passed to `fitness`.
#' @param population_size Number of chromosomes in every generation.
#' @param generations Number of generations.
#' @param elitism Number of best chromosomes carried into the next generation
#'   unchanged, from 0 to `population_size - 1`.
#' @param crossover_prob Probability that a gene of two parents is blended.
#' @param mutation_prob Probability that a gene of a child is drawn anew.
#' @param forecast_prob Passed to `forecast` as its fourth argument (the
#'   built-in operators use it as the probability of taking a forecast value);
#'   the forecast function is called every generation whatever its value.
#' @param forecast_parameter Passed to `forecast` as its third argument (the
#'   number of steps the linear trend extrapolates).
#' @param monitor `FALSE` (the default) for a silent run, `TRUE` to print the
#'   best and mean fitness after every generation, or a function called after
#'   every scoring pass with the generation (0 for the initial population) and
#'   the best, mean and median fitness. A monitor cannot change the run: the
#'   generator state is restored after it.
#' @return An object of class `forecasting_ga` with elements
#'   \describe{
#'     \item{`solution`}{the best chromosome found in the final generation.}
#'     \item{`fitness`}{its fitness.}
#'     \item{`population`}{the final population, one chromosome per row, best first.}
#'     \item{`population_fitness`}{the fitness of every row of `population`.}
#'     \item{`history`}{a data frame with the best, mean and median fitness of
#'       every generation (generation 0 is the initial population; `NA` and
#'       `NaN` values are left out of the statistics).}
#'     \item{`fitness_calls`, `forecast_calls`}{how often each function was called.}
#'     \item{`lower`, `upper`, `settings`, `call`}{what the run was given.}
#'   }
#' @seealso [forecast_operators], [plot.forecasting_ga()]
#' @examples
#' rastrigin <- function(x) 10 * length(x) + sum(x^2 - 10 * cos(2 * pi * x))
#' set.seed(1)
#' result <- forecasting_ga(rastrigin, lower = rep(-5.12, 4), upper = rep(5.12, 4),
#'                          generations = 50)
#' result
#' summary(result)
#' plot(result)
#' @export
forecasting_ga <- function(fitness, lower, upper, forecast = forecast_linear_trend, ...,
                           population_size = 50, generations = 500, elitism = 2,
                           crossover_prob = 0.8, mutation_prob = 0.05, forecast_prob = 0.5,
                           forecast_parameter = 1, monitor = FALSE) {
  call <- match.call()
  check_function(fitness, "fitness")
  check_bounds(lower, upper)
  check_function(forecast, "forecast")
  population_size <- check_whole_number(population_size, "population_size", 1)
  generations <- check_whole_number(generations, "generations", 0)
  elitism <- check_whole_number(elitism, "elitism", 0, population_size - 1)
  crossover_prob <- check_probability(crossover_prob, "crossover_prob")
  mutation_prob <- check_probability(mutation_prob, "mutation_prob")
  forecast_prob <- check_probability(forecast_prob, "forecast_prob")
  forecast_parameter <- check_whole_number(forecast_parameter, "forecast_parameter", 0)
  monitor <- monitor_function(monitor)

  objective <- if (...length() > 0) function(x) fitness(x, ...) else fitness
  run <- .Call("tavelo_forecasting_ga_recorded", objective, length(lower),
               as.double(upper), as.double(lower), crossover_prob, mutation_prob,
               forecast_prob, elitism, population_size, generations, forecast_parameter,
               forecast, monitor, PACKAGE = "tavelo")

  population <- run$population
  colnames(population) <- names(lower) %||% names(upper)
  solution <- population[1, ]
  structure(
    list(
      solution = solution,
      fitness = run$fitness[1],
      population = population,
      population_fitness = run$fitness,
      history = data.frame(generation = seq_along(run$best) - 1L, best = run$best,
                           mean = run$mean, median = run$median),
      fitness_calls = run$fitness_calls,
      forecast_calls = run$forecast_calls,
      lower = lower,
      upper = upper,
      settings = list(population_size = population_size, generations = generations,
                      elitism = elitism, crossover_prob = crossover_prob,
                      mutation_prob = mutation_prob, forecast_prob = forecast_prob,
                      forecast_parameter = forecast_parameter),
      call = call
    ),
    class = "forecasting_ga"
  )
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# NULL for no monitor, otherwise a function of (generation, best, mean,
# median) that leaves the generator state exactly as it found it, so that a
# monitor that draws random numbers cannot change the run.
monitor_function <- function(monitor) {
  if (isFALSE(monitor)) return(NULL)
  if (isTRUE(monitor)) monitor <- print_generation
  check_function(monitor, "monitor")
  function(generation, best, mean, median) {
    seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit(restore_seed(seed))
    monitor(generation, best, mean, median)
    invisible(NULL)
  }
}

restore_seed <- function(seed) {
  if (is.null(seed)) {
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  } else {
    assign(".Random.seed", seed, envir = globalenv())
  }
}

print_generation <- function(generation, best, mean, median) {
  cat(sprintf("generation %4d | best %.6g | mean %.6g\n", generation, best, mean))
}
