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
#'     \item{`solution`}{the best chromosome found in the final generation.}
#'     \item{`fitness`}{its fitness.}
#'     \item{`population`}{the final population, one chromosome per row, best first.}
#'     \item{`population_fitness`}{the fitness of every row of `population`.}
#'     \item{`history`}{a data frame with the best, mean and median fitness of
#'       every generation (generation 0 is the initial population; `NA` and
#'       `NaN` values are left out of the statistics).}
#'     \item{`fitness_calls`, `forecast_calls`}{how many chromosomes were
#'       scored (with `vectorized = TRUE`, the rows of all the matrices) and
#'       how often the forecast function was called.}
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
#'
#' # The same function, vectorised over the rows of the population matrix.
#' rastrigin_rows <- function(m) 10 * ncol(m) + rowSums(m^2 - 10 * cos(2 * pi * m))
#' set.seed(1)
#' fast <- forecasting_ga(rastrigin_rows, lower = rep(-5.12, 4), upper = rep(5.12, 4),
#'                        generations = 50, vectorized = TRUE)
#' fast$fitness
#' @export
forecasting_ga <- function(fitness, lower, upper, forecast = forecast_linear_trend, ...,
                           population_size = 50, generations = 500, elitism = 2,
                           crossover_prob = 0.8, mutation_prob = 0.05, forecast_prob = 0.5,
                           forecast_parameter = 1, monitor = FALSE, vectorized = FALSE,
                           cluster = NULL) {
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
  if (!isTRUE(vectorized) && !isFALSE(vectorized)) {
    stop_argument("`vectorized` must be TRUE or FALSE, not ", format_value(vectorized), ".")
  }
  cluster <- check_cluster(cluster)
  if (!is.null(cluster$owned)) on.exit(parallel::stopCluster(cluster$owned), add = TRUE)
  if (!is.null(cluster$cluster)) {
    send_fitness_to_workers(cluster$cluster, fitness, vectorized, ...)
    if (is.null(cluster$owned)) {
      on.exit(forget_fitness_on_workers(cluster$cluster), add = TRUE)
    }
  }

  objective <- scoring_function(fitness, vectorized, cluster$cluster, ...)
  whole_population <- vectorized || !is.null(cluster$cluster)
  run <- .Call("tavelo_forecasting_ga_recorded", objective, length(lower),
               as.double(upper), as.double(lower), crossover_prob, mutation_prob,
               forecast_prob, elitism, population_size, generations, forecast_parameter,
               forecast, monitor, whole_population, PACKAGE = "tavelo")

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
                      forecast_parameter = forecast_parameter, vectorized = vectorized,
                      workers = if (is.null(cluster$cluster)) 0L else length(cluster$cluster)),
      call = call
    ),
    class = "forecasting_ga"
  )
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# list(cluster = the cluster to score on or NULL, owned = a cluster this run
# started and must stop, or NULL).
check_cluster <- function(cluster) {
  if (is.null(cluster)) return(list(cluster = NULL, owned = NULL))
  if (inherits(cluster, "cluster")) return(list(cluster = cluster, owned = NULL))
  ok <- is.numeric(cluster) && length(cluster) == 1 && !is.na(cluster) &&
    cluster == trunc(cluster) && cluster >= 1
  if (!ok) {
    stop_argument("`cluster` must be NULL, a number of local workers or a cluster from ",
                  "parallel::makeCluster(), not ", format_value(cluster), ".")
  }
  workers <- parallel::makeCluster(as.integer(cluster))
  list(cluster = workers, owned = workers)
}

# The function the native core calls: per chromosome, or per scoring pass on
# the whole population matrix, in this process or split over a cluster.
scoring_function <- function(fitness, vectorized, cluster, ...) {
  if (is.null(cluster)) {
    if (...length() == 0) return(fitness)
    return(function(x) fitness(x, ...))
  }
  # Made here, never called in this process, so it stays uncompiled and
  # serialises to a few bytes.
  forward <- eval(quote(function(block) getOption("tavelo.scoring")$score(block)), baseenv())
  function(population) {
    blocks <- row_blocks(population, length(cluster))
    unlist(parallel::clusterApply(cluster, blocks, forward), use.names = FALSE)
  }
}

# The fitness function, its extra arguments, the scoring mode and the scorer
# travel to the workers once per run, kept in an option of the worker
# process; each generation then sends only blocks of rows and a one-line
# forwarder. (Sending the fitness function, apply() or the compiled scorer
# with every block made each round trip some 40 ms slower here.)
send_fitness_to_workers <- function(cluster, fitness, vectorized, ...) {
  parallel::clusterCall(cluster, local(function(fitness, vectorized, arguments, score) {
    # A closure that arrives serialised runs uncompiled (seen at several
    # milliseconds per call when called through a list); compile it once.
    if (typeof(fitness) == "closure") fitness <- compiler::cmpfun(fitness)
    options(tavelo.scoring = list(fitness = fitness, vectorized = vectorized,
                                  arguments = arguments, score = score))
    NULL
  }, baseenv()), fitness, vectorized, list(...), score_block)
  invisible(NULL)
}

forget_fitness_on_workers <- function(cluster) {
  parallel::clusterCall(cluster, local(function() {
    options(tavelo.scoring = NULL)
    NULL
  }, baseenv()))
  invisible(NULL)
}

score_block <- local(function(block) {
  scoring <- getOption("tavelo.scoring")
  fitness <- scoring$fitness
  if (scoring$vectorized) return(do.call(fitness, c(list(block), scoring$arguments)))
  if (length(scoring$arguments) == 0) return(apply(block, 1, fitness))
  apply(block, 1, function(x) do.call(fitness, c(list(x), scoring$arguments)))
}, baseenv())

# Splits the rows of a matrix into at most `count` blocks of consecutive rows.
row_blocks <- function(m, count) {
  size <- ceiling(nrow(m) / count)
  groups <- split(seq_len(nrow(m)), (seq_len(nrow(m)) - 1) %/% size)
  lapply(groups, function(rows) m[rows, , drop = FALSE])
}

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
