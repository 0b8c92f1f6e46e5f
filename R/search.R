# The search behind forecasting_ga(): one run of the native algorithm, ended
# by the budget or by the generations, followed by the refinement of the best
# chromosome it found.
run_search <- function(objective, whole_population, forecast, lower, upper, settings,
                       max_calls, monitor) {
  population_size <- settings$population_size
  reserve <- refine_reserve(max_calls, settings, length(lower))
  search_budget <- if (is.null(max_calls)) Inf else max_calls - reserve
  # The passes never need more generations than this to spend the budget,
  # so the history is not sized by an unbounded default.
  generations <- as.integer(min(settings$generations, ceiling(search_budget / population_size)))
  state <- new.env(parent = emptyenv())
  state$stop_reason <- "generations"
  control <- run_control(monitor, search_budget, state)
  run <- .Call("tavelo_forecasting_ga_recorded", objective, length(lower), upper, lower,
               settings$crossover_prob, settings$mutation_prob, settings$forecast_prob,
               settings$elitism, population_size, generations, settings$forecast_parameter,
               forecast, control, whole_population, NULL, PACKAGE = "tavelo")
  calls <- run$fitness_calls
  run$refine_calls <- 0
  best <- if (is.null(run$best_genes)) NULL else {
    list(solution = run$best_genes, fitness = run$best_fitness, generation = run$best_pass)
  }
  if (settings$refine && !is.null(best)) {
    budget <- if (is.null(max_calls)) reserve else max_calls - calls
    refined <- refine_solution(single_point_fitness(objective, whole_population),
                               best$solution, best$fitness, lower, upper, budget)
    calls <- calls + refined$calls
    run$refine_calls <- refined$calls
    best$solution <- refined$solution
    best$fitness <- refined$fitness
  }
  if (!is.null(max_calls) && calls >= max_calls) state$stop_reason <- "max_calls"
  list(run = run, best = best, calls = calls, stop_reason = state$stop_reason)
}

# The share of the fitness calls kept for the refinement.
refine_share <- 0.1

# The calls kept back from the generations for the refinement: a share of
# `max_calls` that leaves the generations at least one population's worth,
# or without a budget a share of the calls the generations make, and at
# least twenty gradients' worth.
refine_reserve <- function(max_calls, settings, genes) {
  if (!settings$refine) return(0)
  if (is.null(max_calls)) {
    planned <- settings$population_size * (settings$generations + 1)
    return(max(ceiling(refine_share * planned), 20 * (2 * genes + 1)))
  }
  max(0, min(ceiling(refine_share * max_calls), max_calls - settings$population_size))
}
