#' Minimise a function with the forecasting genetic algorithm
#'
#' A real-valued genetic algorithm with elitism, tournament selection,
#' blend crossover and uniform mutation, extended by a forecasting operator:
#' every generation the function `forecast` is shown the best chromosome's
#' genes and the genes of its line of fathers, and the vector it returns joins
#' the next generation as a new chromosome. A bounded local refinement and
#' restarts finish the search.
#'
#' Each generation scores every chromosome with `fitness`, sorts the
#' population (lowest fitness first; `NA` and `NaN` rank last), carries the
#' `elitism` best chromosomes over unchanged, adds the forecast chromosome and
#' fills the remaining places with children: two tournaments of two random
#' candidates choose the parents, every gene is blended with probability
#' `crossover_prob` and every gene of each child is drawn anew within its
#' bounds with probability `mutation_prob`.
#'
#' **The box is kept.** The forecast is brought into `[lower, upper]` before it
#' joins the population, gene by gene: a value beyond a bound (`Inf`
#' included) goes to that bound, and `NA` or `NaN` falls back to the best
#' chromosome's gene. Blends and mutations of chromosomes in the box stay in
#' it, and so does the refinement, so `fitness` is never called outside the
#' bounds and the solution lies within them.
#'
#' **Budget, refinement and restarts.** With `max_calls`, the run ends as soon
#' as that many fitness calls are made (the refinement's included), and the
#' result is complete: a generation the budget cut short leaves its unscored
#' chromosomes last, with fitness `NA`. With `refine = TRUE`, the best
#' chromosome of each run is improved by a bounded quasi-Newton search
#' ([stats::optim()] with `"L-BFGS-B"`, gradients by finite differences), for
#' at most a tenth of the calls (of `max_calls`, or of the generations' calls
#' without it). With `restart = TRUE`, a run whose best has not improved by a
#' relative 1e-6 for 30 generations has gathered in one basin: it is refined
#' and followed by a new run with the best point among its founders, sharing
#' what remains of the calls and generations. The answer is the best point of
#' the whole search, never lost to a later generation (also with
#' `elitism = 0`).
#'
#' The defaults (`population_size`, `mutation_prob`, `elitism`,
#' `crossover_prob`, `forecast_prob`, `refine`, `restart`) were chosen by the
#' solution-quality study in the package's `bench/` folder, on standard test
#' functions and model fits against other optimisers.
#'
#' All random numbers come from R's generator in a fixed order, so a run
#' repeats exactly after [set.seed()], also when `fitness` or `forecast` draw
#' random numbers themselves. Every chromosome of a run is kept in memory
#' until the run ends (the ancestry matrices reach back through all of them):
#' about `population_size * generations * (8 * length(lower) + 80)` bytes. A
#' run that cannot fit in the memory available is refused before it starts;
#' `options(tavelo.max_memory = bytes)` sets another limit.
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
#' @param population_size Number of chromosomes in every generation (of the
#'   first run, with restarts).
#' @param generations Number of generations, over all runs. `NULL` (the
#'   default) means 500 without `max_calls` and no limit with it.
#' @param max_calls `NULL` (the default) or the largest number of fitness
#'   calls the whole search may make, at least `population_size`.
#' @param elitism Number of best chromosomes carried into the next generation
#'   unchanged, from 0 to `population_size - 1`.
#' @param crossover_prob Probability that a gene of two parents is blended.
#' @param mutation_prob Probability that a gene of a child is drawn anew over
#'   its whole range. `NULL` (the default) takes `min(0.05, 0.5 / genes)`, so
#'   that a child loses about the same number of genes to mutation whatever
#'   the number of genes.
#' @param forecast_prob Passed to `forecast` as its fourth argument (the
#'   built-in operators use it as the probability of taking a forecast value);
#'   the forecast function is called every generation whatever its value.
#' @param forecast_parameter Passed to `forecast` as its third argument (the
#'   number of steps the linear trend extrapolates).
#' @param refine `TRUE` to refine the best chromosome of every run with a
#'   bounded local search (see Details), `FALSE` for the genetic algorithm
#'   alone.
#' @param restart `TRUE` to follow a run that has stalled with a new one (see
#'   Details), `FALSE` for a single run.
#' @param vectorized `FALSE` (the default) to call `fitness` once per
#'   chromosome; `TRUE` to call it once per generation with the whole
#'   population as a matrix (one row per chromosome, one column per gene) and
#'   take one number per row back, so that a vectorised function
#'   (`rowSums()`, matrix algebra, a model's `predict()`) scores a generation
#'   in one call. For a deterministic fitness both ways give the same run.
#' @param cluster `NULL` (the default) to score in this R process, a number of
#'   local worker processes to start for the run, or a cluster made with
#'   [parallel::makeCluster()] (which may span several machines). The rows of
#'   each generation are then split over the workers: one row per call of
#'   `fitness` (with `vectorized = TRUE`, one block of rows per worker). Each
#'   generation costs one round trip to the workers, so this pays off for
#'   fitness functions that take milliseconds or more. `fitness` and the
#'   arguments in `...` are sent to the workers once per run (and removed from
#'   a given cluster afterwards). The workers must be
#'   able to evaluate `fitness` (load its packages with
#'   [parallel::clusterEvalQ()]). Random numbers drawn by `fitness` on the
#'   workers come from the workers' own generators, not from the run's stream:
#'   give them reproducible streams with
#'   `parallel::clusterSetRNGStream(cluster, seed)` before the run. For a
#'   deterministic fitness a run on a cluster equals the run without one.
#' @param monitor `FALSE` (the default) for a silent run, `TRUE` to print the
#'   best and mean fitness after every generation, or a function called after
#'   every scoring pass with the generation (0 for the initial population) and
#'   the best, mean and median fitness. A monitor cannot change the run: the
#'   generator state is restored after it.
#' @return An object of class `forecasting_ga` with elements
#'   \describe{
#'     \item{`solution`}{the best point of the whole search.}
#'     \item{`fitness`}{its fitness.}
#'     \item{`population`}{the final population of the last run, one
#'       chromosome per row, best first.}
#'     \item{`population_fitness`}{the fitness of every row of `population`
#'       (`NA` for rows a budget left unscored).}
#'     \item{`history`}{a data frame with the best, mean and median fitness of
#'       every generation of every run, numbered on (generation 0 is the first
#'       initial population; `NA` and `NaN` values are left out of the
#'       statistics).}
#'     \item{`best_generation`}{the generation whose scoring found the best
#'       chromosome before its refinement.}
#'     \item{`fitness_calls`, `refine_calls`, `forecast_calls`}{how many
#'       fitness calls the search made (with `vectorized = TRUE`, the rows of
#'       all the matrices), how many of them the refinement made, and how often
#'       the forecast function was called.}
#'     \item{`restarts`}{how many runs followed the first.}
#'     \item{`stop_reason`}{why the search ended: `"generations"` or
#'       `"max_calls"`.}
#'     \item{`lower`, `upper`, `settings`, `call`}{what the run was given.}
#'   }
#' @seealso [forecast_operators], [plot.forecasting_ga()]
#' @examples
#' rastrigin <- function(x) 10 * length(x) + sum(x^2 - 10 * cos(2 * pi * x))
#' set.seed(1)
#' result <- forecasting_ga(rastrigin, lower = rep(-5.12, 4), upper = rep(5.12, 4),
#'                          max_calls = 5000)
#' result
#' summary(result)
#' plot(result)
#'
#' # The same function, vectorised over the rows of the population matrix.
#' rastrigin_rows <- function(m) 10 * ncol(m) + rowSums(m^2 - 10 * cos(2 * pi * m))
#' set.seed(1)
#' fast <- forecasting_ga(rastrigin_rows, lower = rep(-5.12, 4), upper = rep(5.12, 4),
#'                        generations = 50, vectorized = TRUE)
#' fast$fitness
#' @export
forecasting_ga <- function(fitness, lower, upper, forecast = forecast_linear_trend, ...,
                           population_size = 50, generations = NULL, max_calls = NULL,
                           elitism = 2, crossover_prob = 0.8, mutation_prob = NULL,
                           forecast_prob = 0.5, forecast_parameter = 1, refine = TRUE,
                           restart = TRUE, monitor = FALSE, vectorized = FALSE,
                           cluster = NULL) {
  call <- match.call()
  # Before anything else, and above all before a cluster is touched: a run
  # started from a callback of another run is refused, and the outer run
  # must find its workers as it left them.
  if (.Call("tavelo_run_in_progress", PACKAGE = "tavelo")) {
    stop("a tavelo run is already in progress; a callback cannot start another run",
         call. = FALSE)
  }
  check_function(fitness, "fitness")
  check_bounds(lower, upper)
  check_function(forecast, "forecast")
  population_size <- check_whole_number(population_size, "population_size", 1)
  if (!is.null(max_calls)) {
    max_calls <- check_count(max_calls, "max_calls", population_size,
                             "`population_size` (the initial population alone needs that many)")
  }
  if (is.null(generations)) {
    generations <- if (is.null(max_calls)) 500L else .Machine$integer.max
  }
  generations <- check_whole_number(generations, "generations", 0)
  elitism <- check_whole_number(elitism, "elitism", 0, population_size - 1)
  crossover_prob <- check_probability(crossover_prob, "crossover_prob")
  mutation_prob <- check_probability(mutation_prob %||% default_mutation_prob(length(lower)),
                                     "mutation_prob")
  forecast_prob <- check_probability(forecast_prob, "forecast_prob")
  forecast_parameter <- check_whole_number(forecast_parameter, "forecast_parameter", 0)
  check_memory(population_size,
               min(generations, if (is.null(max_calls)) Inf else ceiling(max_calls / population_size)),
               elitism, length(lower))
  check_flag(refine, "refine")
  check_flag(restart, "restart")
  monitor <- monitor_function(monitor)
  check_flag(vectorized, "vectorized")
  cluster <- check_cluster(cluster)
  cluster_fault$happened <- FALSE
  if (!is.null(cluster$owned)) on.exit(parallel::stopCluster(cluster$owned), add = TRUE)
  if (!is.null(cluster$cluster)) {
    send_fitness_to_workers(cluster$cluster, fitness, vectorized, ...)
    if (is.null(cluster$owned)) {
      on.exit(forget_fitness_on_workers(cluster$cluster), add = TRUE)
    }
  }

  objective <- scoring_function(fitness, vectorized, cluster$cluster, ...)
  settings <- list(population_size = population_size, generations = generations,
                   max_calls = max_calls, elitism = elitism, crossover_prob = crossover_prob,
                   mutation_prob = mutation_prob, forecast_prob = forecast_prob,
                   forecast_parameter = forecast_parameter, refine = refine, restart = restart,
                   vectorized = vectorized,
                   workers = if (is.null(cluster$cluster)) 0L else length(cluster$cluster))
  search <- run_search(objective, vectorized || !is.null(cluster$cluster),
                       boxed_forecast(forecast, as.double(lower), as.double(upper)),
                       as.double(lower), as.double(upper), settings, max_calls, monitor)
  forecasting_ga_result(search, lower, upper, settings, call)
}

# The result object of a search: the best point of all its runs, the last
# run's population and the history of every generation of every run.
forecasting_ga_result <- function(search, lower, upper, settings, call) {
  last <- search$runs[[length(search$runs)]]
  population <- last$population
  gene_names <- names(lower) %||% names(upper)
  colnames(population) <- gene_names
  solution <- search$best$solution %||% population[1, ]
  names(solution) <- gene_names
  history <- do.call(rbind, lapply(search$runs, function(run) {
    data.frame(generation = run$offset + seq_along(run$best) - 1L, best = run$best,
               mean = run$mean, median = run$median)
  }))
  structure(
    list(
      solution = solution,
      fitness = search$best$fitness %||% last$fitness[1],
      population = population,
      population_fitness = last$fitness,
      history = history,
      best_generation = search$best$generation %||% NA_integer_,
      fitness_calls = search$calls,
      refine_calls = sum(vapply(search$runs, `[[`, numeric(1), "refine_calls")),
      forecast_calls = sum(vapply(search$runs, `[[`, numeric(1), "forecast_calls")),
      restarts = length(search$runs) - 1L,
      stop_reason = search$stop_reason,
      lower = lower,
      upper = upper,
      settings = settings,
      call = call
    ),
    class = "forecasting_ga"
  )
}
# The share of the fitness calls kept for the final refinement.
refine_share <- 0.1

# Mutation redraws a gene over its whole range, so the expected number of
# genes a child loses to it must stay small as the genes grow.
default_mutation_prob <- function(genes) {
  min(0.05, 0.5 / genes)
}

# The fitness as a function of one point, for the refinement: the same
# function the run scores with, shown a one-row matrix in the
# whole-population modes.
single_point_fitness <- function(objective, whole_population) {
  function(x) {
    value <- if (whole_population) objective(matrix(x, nrow = 1)) else objective(x)
    if (!(is.numeric(value) || is.logical(value)) || length(value) != 1) {
      stop_callback("the fitness function returned ", describe_value(value),
                    " during the final refinement; it must return a single number.")
    }
    as.double(value)
  }
}

`%||%` <- function(a, b) if (is.null(a)) b else a
