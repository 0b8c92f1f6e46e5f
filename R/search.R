# The search behind forecasting_ga(): one run of the native algorithm, ended
# by the budget or by the generations, followed by the refinement of the best
# chromosome it found.
run_search <- function(objective, whole_population, forecast, lower, upper, settings,
                       max_calls, monitor, suggestions = NULL) {
  population_size <- settings$population_size
  reserve <- refine_reserve(max_calls, settings, length(lower))
  search_budget <- if (is.null(max_calls)) Inf else max_calls - reserve
  # The passes never need more generations than this to spend the budget,
  # so the history is not sized by an unbounded default.
  generations <- as.integer(min(settings$generations, ceiling(search_budget / population_size)))
  state <- new.env(parent = emptyenv())
  state$stop_reason <- "generations"
  sign <- if (isTRUE(settings$maximize)) -1 else 1
  rules <- search_rules(settings, sign)
  planned <- min(search_budget, as.double(population_size) * (generations + 1))
  progress <- progress_bar(isTRUE(settings$progress), planned + reserve, sign, environment())
  control <- run_control(monitor, search_budget, state, rules, progress, sign)
  run <- .Call("tavelo_forecasting_ga_recorded", objective, length(lower), upper, lower,
               settings$crossover_prob, settings$mutation_prob, settings$forecast_prob,
               settings$elitism, population_size, generations, settings$forecast_parameter,
               forecast, control, whole_population, suggestions,
               forecast_checker(length(lower)), PACKAGE = "tavelo")
  calls <- run$fitness_calls
  run$refine_calls <- 0
  best <- if (is.null(run$best_genes)) NULL else {
    list(solution = run$best_genes, fitness = run$best_fitness, generation = run$best_pass)
  }
  # A run the user's rules ended (its target met, its time spent, its
  # monitor's wish) is not refined further; a stalled one is.
  ended_by_rule <- state$stop_reason %in% c("target", "time_limit", "monitor")
  if (settings$refine && !is.null(best) && !ended_by_rule) {
    budget <- if (is.null(max_calls)) reserve else max_calls - calls
    refined <- refine_solution(single_point_fitness(objective, whole_population),
                               best$solution, best$fitness, lower, upper, budget,
                               rules$during_refinement)
    if (!is.null(refined$stop_reason)) state$stop_reason <- refined$stop_reason
    calls <- calls + refined$calls
    run$refine_calls <- refined$calls
    best$solution <- refined$solution
    best$fitness <- refined$fitness
  }
  if (!is.null(max_calls) && calls >= max_calls) state$stop_reason <- "max_calls"
  list(run = run, best = best, calls = calls, stop_reason = state$stop_reason)
}

# The stopping rules the settings ask for, in the minimised sign, or NULL.
search_rules <- function(settings, sign) {
  if (is.null(settings$target) && is.null(settings$stall_generations) &&
      is.null(settings$time_limit)) {
    return(NULL)
  }
  stopping_rules(target = if (!is.null(settings$target)) sign * settings$target,
                 stall_generations = settings$stall_generations,
                 stall_tolerance = settings$stall_tolerance,
                 time_limit = settings$time_limit)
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
