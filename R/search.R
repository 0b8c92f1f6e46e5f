# The search behind forecasting_ga(): runs of the native algorithm, each
# ended by the budget, by the generations or, with restarts, by a stall, and
# each followed by the refinement of its best chromosome. A run that stalled
# (its population has gathered in one basin, so more generations find
# nothing new) is followed by a new run while calls and generations remain;
# the best point of all runs is the answer.
run_search <- function(objective, whole_population, forecast, lower, upper, settings,
                       max_calls, monitor) {
  population_size <- settings$population_size
  evaluate <- single_point_fitness(objective, whole_population)
  total <- max_calls %||% Inf
  state <- new.env(parent = emptyenv())
  calls <- 0
  generations_left <- settings$generations
  runs <- list()
  best <- NULL
  repeat {
    reserve <- refine_reserve(max_calls, settings, total - calls)
    search_budget <- total - calls - reserve
    generations <- as.integer(min(generations_left, ceiling(search_budget / population_size)))
    offset <- sum(vapply(runs, function(run) length(run$best), integer(1)))
    state$stop_reason <- "generations"
    control <- run_control(monitor, search_budget, state,
                           if (settings$restart) restart_stall_generations() else NULL, offset)
    suggestions <- if (is.null(best) || !restart_keeps_best()) NULL else matrix(best$solution, 1)
    run <- .Call("tavelo_forecasting_ga_recorded", objective, length(lower), upper, lower,
                 settings$crossover_prob, settings$mutation_prob, settings$forecast_prob,
                 settings$elitism, population_size, generations, settings$forecast_parameter,
                 forecast, control, whole_population, suggestions, PACKAGE = "tavelo")
    calls <- calls + run$fitness_calls
    generations_left <- generations_left - run$forecast_calls
    run$offset <- offset
    run$refine_calls <- 0
    found <- if (is.null(run$best_genes)) NULL else {
      list(solution = run$best_genes, fitness = run$best_fitness,
           generation = offset + run$best_pass)
    }
    if (settings$refine && !is.null(found)) {
      refined <- refine_solution(evaluate, found$solution, found$fitness, lower, upper,
                                 min(reserve, total - calls))
      calls <- calls + refined$calls
      run$refine_calls <- refined$calls
      found$solution <- refined$solution
      found$fitness <- refined$fitness
    }
    runs[[length(runs) + 1]] <- run
    if (!is.null(found) && (is.null(best) || found$fitness < best$fitness)) best <- found
    # A run that stalled is followed by a new one, and so is a run that
    # ended on its budget when its refinement left calls unspent.
    room <- total - calls >= 2 * population_size && generations_left >= 1
    if (!settings$restart || state$stop_reason == "generations" || !room) break
    population_size <- next_population_size(population_size, total - calls)
  }
  if (state$stop_reason == "stalled") {
    state$stop_reason <- if (generations_left < 1) "generations" else "max_calls"
  }
  if (!is.null(max_calls) && calls >= max_calls) state$stop_reason <- "max_calls"
  list(runs = runs, best = best, calls = calls, stop_reason = state$stop_reason)
}

# A run that has not improved its best by a relative 1e-6 in this many
# generations has stalled.
restart_stall_generations <- function() getOption("tavelo.restart_stall", 30L)
restart_keeps_best <- function() getOption("tavelo.restart_keeps_best", TRUE)

# Each new run may be larger than the last, as a larger population explores
# more basins before it gathers; it is kept small enough to run a few
# generations on the calls that remain.
next_population_size <- function(size, remaining) {
  grown <- ceiling(size * getOption("tavelo.restart_growth", 1))
  as.integer(max(size, min(grown, floor(remaining / 10))))
}

# The calls kept back from a run for the refinement that follows it: a
# share of `max_calls`, leaving the run at least one population's worth, or
# without a budget a share of the calls the generations make.
refine_reserve <- function(max_calls, settings, remaining) {
  if (!settings$refine) return(0)
  share <- if (is.null(max_calls)) {
    ceiling(refine_share * settings$population_size * (settings$generations + 1))
  } else {
    ceiling(refine_share * max_calls)
  }
  max(0, min(share, remaining - settings$population_size))
}
