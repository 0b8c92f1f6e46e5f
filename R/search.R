# The search behind forecasting_ga(): one or more runs of the native
# algorithm ("epochs"), each followed by the refinement of the best
# chromosome it found.
#
# Without `max_calls` there is one epoch of `generations` generations. With
# it, an epoch also ends when it has converged (its best has not improved
# for `restart_after` generations, or a generation brought no new point):
# its best point is refined at once, and what is left of the budget goes to
# a new epoch, with fresh founders and a population twice as large, until
# the budget is spent or a rule of the user's ends the search. Each epoch
# keeps a share of the budget back, so that an epoch that never converges
# is still refined.
#
# `log` (NULL or an evaluation_log()) receives every fitness call;
# `known_points` (NULL or a list of `points`, a matrix, and their `values`)
# are points an earlier search scored, which this one does not score again.
# `resume` (NULL or a saved search, see run_state.R) is where the search
# goes on from; `checkpoint` (NULL or a checkpoint_writer()) saves it as it
# goes; `constraints` (NULL or a function of one point) makes it a search
# with constraints (see constraints.R); what `scorer` (NULL, or a
# run_scorer()) keeps between passes (the rows `row_timeout` cut, where the
# workers' random streams stand) is saved and restored with the search.
run_search <- function(objective, whole_population, forecast, lower, upper, settings,
                       max_calls, monitor, suggestions = NULL, log = NULL,
                       known_points = NULL, resume = NULL, checkpoint = NULL,
                       constraints = NULL, scorer = NULL) {
  sign <- if (isTRUE(settings$maximize)) -1 else 1
  rules <- search_rules(settings, sign)
  genes <- length(lower)
  planned <- if (is.null(max_calls)) {
    as.double(settings$population_size) * (settings$generations + 1) +
      refine_reserve(NULL, settings, genes)
  } else {
    max_calls
  }
  progress <- progress_bar(isTRUE(settings$progress), planned, sign, environment(),
                           settings$time_limit,
                           if (settings$generations == .Machine$integer.max) Inf else
                             settings$generations)
  # The points scored so far, with their values: the epochs' in a native
  # table they share, the refinements' in an environment. A noisy fitness
  # is scored anew every time, and the table averages its values instead.
  noisy <- isTRUE(settings$noisy)
  known <- .Call("tavelo_known_values", genes, known_values_memory(), noisy,
                 !is.null(settings$constrained), PACKAGE = "tavelo")
  refined_points <- if (!noisy) new.env(hash = TRUE, parent = emptyenv())
  search <- new.env(parent = emptyenv())
  if (is.null(resume)) {
    start_search(search, settings, max_calls, suggestions)
    # Points of an earlier search come without their violations, so a
    # search with constraints scores them again.
    if (!is.null(constraints)) known_points <- NULL
    for (i in seq_along(known_points$values)) {
      .Call("tavelo_known_values_add", known, known_points$points[i, ], known_points$values[i],
            PACKAGE = "tavelo")
      if (!noisy) refined_points[[point_key(known_points$points[i, ])]] <- known_points$values[i]
    }
  } else {
    restore_search(resume, search, known, refined_points, rules, log)
    if (!is.null(scorer)) {
      scorer$timed_out$rows <- resume$timed_out_rows %||% 0
      if (!is.null(scorer$streams)) scorer$streams$restore(resume$worker_streams)
    }
    search$confirmation <- search_confirmation(settings, max_calls, search$population_size)
  }
  if (!is.null(log)) objective <- logging_objective(objective, log, whole_population)
  generations_objective <- objective
  objective <- counted_after_generations(objective, search)
  evaluate <- single_point_fitness(objective, whole_population)
  # A gradient's points are scored together where that is one pass (on the
  # workers, or one call of a vectorised fitness); one by one they would
  # each be a pass of their own.
  score_together <- if (whole_population) several_points_fitness(objective)
  # Every point the refinement and the integer steps score joins the table
  # the generations read, so that no later round asks for it again. (The
  # table of a search with constraints keeps each point's violation too,
  # which the refinement's points come without; a noisy search scores
  # every point anew.)
  remember <- if (!noisy && is.null(constraints)) {
    function(point, value) {
      .Call("tavelo_known_values_add", known, point, value, PACKAGE = "tavelo")
    }
  }
  # The solver the run started with (a run saved before runs kept one takes
  # the rule's).
  solver <- settings$local_solver %||% local_solver(score_together, NULL)
  # The refinement of such a search reads and writes the native table
  # itself, point by point or a gradient's points at a time: one table for
  # the whole search, bounded like the generations', and no text keys.
  refinement_memory <- if (!is.null(remember)) known else refined_points
  refine_point <- function(start, start_fitness, lower, upper, budget) {
    refine_solution(evaluate, start, start_fitness, lower, upper, budget,
                    rules$during_refinement, refinement_memory, score_together,
                    remember = if (is.environment(refinement_memory)) remember,
                    solver = solver)
  }
  # What a point's value is worth as an answer.
  answer_value <- function(x, value) value
  if (!is.null(constraints)) {
    constraint_values <- checked_constraints(constraints)
    answer_value <- function(x, value) {
      if (total_violation(constraint_values(x)) == 0) value else Inf
    }
    generations_objective <- constrained_objective(objective, violation_of(constraint_values),
                                                   whole_population)
    refine_point <- function(start, start_fitness, lower, upper, budget) {
      refine_constrained(evaluate, constraint_values, start, start_fitness, lower, upper,
                         budget, rules$during_refinement, score_together, refined_points,
                         solver = solver)
    }
  }
  # A point's value as the search knows it, or one call to learn it.
  start_value <- function(x) {
    value <- .Call("tavelo_known_values_lookup", known, x, PACKAGE = "tavelo")[1] %||%
      if (!is.null(refined_points)) refined_points[[point_key(x)]]
    if (!is.null(value)) return(list(value = value, calls = 0))
    value <- evaluate(x)
    if (!is.null(refined_points)) refined_points[[point_key(x)]] <- value
    if (!is.null(remember)) remember(x, value)
    list(value = value, calls = 1)
  }
  saved_run <- function(native, allowance, epoch = search$epoch, vars = as.list(search),
                        log_memory = if (!is.null(log)) log$memory(),
                        refined = points_of(refined_points),
                        random_seed = get0(".Random.seed", envir = globalenv(),
                                           inherits = FALSE)) {
    saved <- search_snapshot(vars, epoch, native, allowance, known, refined, rules,
                             log_memory, random_seed)
    # The rows `row_timeout` cut so far, which a continued run goes on
    # counting from, and the workers' streams.
    if (!is.null(scorer)) {
      saved$timed_out_rows <- scorer$timed_out$rows
      if (!is.null(scorer$streams)) saved$worker_streams <- scorer$streams$memory()
    }
    saved
  }
  # A search that fails (an error, an interrupt) leaves the state of its last
  # step behind for last_run(), and writes it to the checkpoint.
  failed <- TRUE
  on.exit(if (failed) keep_stopped_search(search, saved_run, checkpoint), add = TRUE)
  repeat {
    epoch <- search$epoch %||% start_epoch(search)
    limits <- epoch_limits(epoch, settings, max_calls, genes, search$confirmation)
    epoch_settings <- limits$settings
    epoch$population_size <- epoch_settings$population_size
    search$population_size <- epoch$population_size
    state <- epoch$control
    after_answer <- if (!is.null(checkpoint)) {
      function(generation, allowance) {
        if (checkpoint$due(generation)) {
          checkpoint$write(saved_run(.Call("tavelo_current_run_state", PACKAGE = "tavelo"),
                                     allowance))
        }
      }
    }
    control <- run_control(monitor, limits$budget, state, rules, progress, sign,
                           converge_after = if (!is.null(max_calls)) settings$restart_after,
                           offset = list(generation = epoch$generations_before,
                                         calls = epoch$calls_before),
                           after_answer = after_answer)
    # Also for an epoch taken up again after its refinement (a finished run
    # continued), whose log last wrote the refinement's calls.
    if (!is.null(log)) {
      log$phase("generations")
      if (is.null(epoch$first_row)) epoch$first_row <- log$rows()
    }
    search$epoch <- epoch
    resume_native <- if (!is.null(epoch$native)) {
      list(epoch$native, resumed_allowance(epoch, state, limits$budget, settings$noisy))
    }
    search$stage <- "generations"
    generations_left <- settings$generations - epoch$forecasts_before
    epoch_generations <- round_generations(generations_left, max_calls, search$restarts,
                                           settings)
    run <- run_epoch(generations_objective, whole_population, forecast, lower, upper,
                     epoch_settings, epoch_generations, control, search$suggestions,
                     known, !is.null(log), epoch$generations_before, resume_native)
    # A first round cut short for an early local search has converged as
    # far as the search is concerned: the rest of the budget goes on.
    if (state$stop_reason == "generations" && epoch_generations < generations_left) {
      state$stop_reason <- "converged"
    }
    search$stage <- "after generations"
    if (!is.null(log)) {
      label_epoch_calls(log, epoch$first_row, run, epoch$generations_before,
                        epoch_settings$elitism, NROW(search$suggestions), search$restarts)
    }
    # What a failure from here on leaves: the epoch at its end, to be
    # recorded and refined again.
    search$before_record <- list(vars = as.list(search), native = run$state,
                                 log = if (!is.null(log)) log$memory(),
                                 refined = points_of(refined_points))
    search$calls_after_generations <- 0
    record_epoch(search, run)
    calls_recorded <- search$calls
    if (state$stop_reason == "max_calls" && limits$remaining > limits$budget) {
      state$stop_reason <- "refine_share"
    }
    search$stop_reason <- state$stop_reason
    # A search the user's rules ended (its target met, its time spent, its
    # monitor's wish) is not refined further; a stalled one is.
    ended_by_rule <- state$stop_reason %in% c("target", "time_limit", "monitor")
    # Every round's own best is refined, also when it is worse than the best
    # so far: its basin may hold a better bottom. A round whose best is the
    # best point of an earlier round, found again, is not refined twice.
    epoch_best <- run_best(run)
    refinement_failed <- function(e) {
      stop(in_callback(e, list(callback = "refinement", generation = search$generations - 1L,
                               chromosome = NA_integer_)))
    }
    if (is.null(epoch_best) && !is.null(constraints) && settings$refine && !ended_by_rule) {
      calls_left <- if (is.null(max_calls)) Inf else max_calls - search$calls -
        search$confirmation
      found <- tryCatch(
        feasible_epoch_best(evaluate, constraint_values, run$population[1, ], lower, upper,
                            settings$integer, calls_left),
        error = refinement_failed)
      if (!is.null(found)) {
        search$calls <- search$calls + 1
        search$refine_calls <- search$refine_calls + 1
        if (is.finite(found$fitness)) {
          epoch_best <- c(found, generation = search$generations - 1L)
          if (is.null(search$best) || found$fitness < search$best$fitness) {
            search$best <- epoch_best
          }
        }
      }
    }
    new_point <- !is.null(epoch_best) &&
      (is.null(epoch$best_before) || !identical(epoch_best$solution, epoch$best_before$solution))
    if (settings$refine && new_point && !ended_by_rule) {
      budget <- if (is.null(max_calls)) limits$reserve else
        max_calls - search$calls - search$confirmation
      if (!is.null(log)) log$phase("refinement", search$generations - 1L)
      # Integer genes stay where the generations put them.
      held <- holding_integer_genes(lower, upper, epoch_best$solution, settings$integer)
      refined <- tryCatch(
        refine_point(epoch_best$solution, epoch_best$fitness, held$lower, held$upper, budget),
        error = refinement_failed)
      search$calls <- search$calls + refined$calls
      search$refine_calls <- search$refine_calls + refined$calls
      search$refine_status <- refined$status
      if (length(settings$integer) && !noisy &&
          !(refined$status %in% c("target", "time_limit"))) {
        stepped <- tryCatch(
          integer_steps(refine_point, start_value, answer_value,
                        refined[c("solution", "fitness")], lower, upper, settings$integer,
                        budget - refined$calls),
          error = refinement_failed)
        search$calls <- search$calls + stepped$calls
        search$refine_calls <- search$refine_calls + stepped$calls
        if (!is.null(stepped$status)) search$refine_status <- stepped$status
        refined[c("solution", "fitness", "status")] <- list(stepped$solution, stepped$fitness,
                                                           search$refine_status)
      }
      # Whether the answer is where a refinement converged: a search that
      # goes on spending its budget after that has its answer already.
      if (isTRUE(refined$fitness <= search$best$fitness)) {
        search$answer_converged <- identical(refined$status, "converged")
      }
      if (refined$fitness < search$best$fitness) {
        search$best$solution <- refined$solution
        search$best$fitness <- refined$fitness
        if (!noisy) {
          .Call("tavelo_known_values_add", known, refined$solution, refined$fitness,
                PACKAGE = "tavelo")
        }
      }
      ended_by_rule <- refined$status %in% c("target", "time_limit")
    }
    search$last_epoch <- list(epoch = epoch, before_record = search$before_record,
                              calls_after_record = calls_recorded)
    search$epoch <- NULL
    search$before_record <- NULL
    if (is.null(max_calls) || ended_by_rule ||
        state$stop_reason %in% c("stall", "generations")) {
      break
    }
    # A box whose every point has been scored (all bounds equal, say) leaves
    # a restart nothing new to try.
    left <- max_calls - search$calls - search$confirmation
    if (left < 1 || search$calls == epoch$calls_before) break
    search$population_size <- next_population_size(search$population_size,
                                                   settings$population_size, left)
    # A restart starts from fresh founders alone. The best point so far stays
    # the search's answer until a round beats it, but it is not put among the
    # founders: as the best of the new population it would be kept by
    # elitism and mated with every other, pulling the round back into the
    # basin the last one converged in, and the round would end as soon as it
    # failed to beat it. On the training functions, restarts without it were
    # better in more cells than restarts with it (bench/README.md). A noisy
    # search is the exception: its answer is chosen from the final
    # population, which must therefore hold the best point so far (unless
    # it would be the only founder, and the round could find nothing new).
    search$suggestions <- if (noisy && min(search$population_size, left) >= 2 &&
                              !is.null(search$best)) {
      matrix(search$best$solution, nrow = 1)
    }
    search$restarts <- search$restarts + 1L
  }
  search$stage <- "confirmation"
  if (noisy) {
    if (!is.null(log)) log$phase("confirmation", search$generations - 1L)
    # At most what the budget leaves: a finished search continued without
    # more calls has confirmed its answer already.
    confirming <- if (is.null(max_calls)) search$confirmation else
      max(0, min(search$confirmation, max_calls - search$calls))
    if (confirming >= 1) {
      search$best <- confirmed_estimate(evaluate, search$run$population, known, confirming,
                                        search) %||% search$best
      search$confirmed <- search$best
    } else if (isFALSE(settings$confirm)) {
      # Scored by its caller, a search confirms nothing: its answer is the
      # candidate of lowest mean over the values told.
      search$best <- table_estimate(search$run$population, known) %||% search$best
    } else {
      search$best <- search$confirmed %||% search$best
    }
  }
  if (!is.null(max_calls) && search$calls >= max_calls &&
      search$stop_reason %in% c("refine_share", "converged")) {
    search$stop_reason <- "max_calls"
  }
  if (!is.null(progress)) progress(done = TRUE)
  failed <- FALSE
  result <- as.list(search)
  result$saved <- finished_search(search, saved_run)
  if (!is.null(checkpoint)) checkpoint$write(result$saved, final = TRUE)
  result
}

# The objective of the calls after an epoch's generations (the refinement,
# the integer steps, the search for a feasible point, the confirmation of a
# noisy answer): each answered call is counted in
# `search$calls_after_generations`, and the `.Random.seed` the call in
# progress began with is kept in `search$call_seed` until it answers. A
# search that fails among those calls is saved with them counted and their
# points known, and goes on from where the failed call began (see
# keep_stopped_search()).
counted_after_generations <- function(objective, search) {
  force(objective)
  search$calls_after_generations <- 0
  search$in_call <- FALSE
  function(x) {
    search$call_seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
    search$in_call <- TRUE
    value <- objective(x)
    search$in_call <- FALSE
    search$calls_after_generations <- search$calls_after_generations +
      if (is.matrix(x)) nrow(x) else 1
    value
  }
}

# A new search: nothing scored yet, the first epoch to come.
start_search <- function(search, settings, max_calls, suggestions) {
  search$calls <- 0
  search$refine_calls <- 0
  search$reused <- 0
  search$forecast_calls <- 0
  search$generations <- 0L
  search$restarts <- 0L
  search$passes <- list()
  search$best <- NULL
  search$refine_status <- NA_character_
  search$answer_converged <- FALSE
  search$population_size <- settings$population_size
  search$suggestions <- suggestions
  search$confirmation <- search_confirmation(settings, max_calls, settings$population_size)
  search$epoch <- NULL
}

# The calls the first pass of an epoch taken up again may make. A finished
# epoch has what its budget under the current limits leaves. A saved epoch
# goes on with the allowance it had, less the calls its pass made before it
# stopped: those points are known now, and without the deduction a pass the
# budget had cut would make them and then as many new calls again. A noisy
# pass's allowance counts its chromosomes from the first, the observed ones
# included (they are skipped, not called), so it stays as it was.
resumed_allowance <- function(epoch, state, budget, noisy) {
  native <- epoch$native
  if (isTRUE(epoch$finished)) return(budget - native$record$fitness_calls)
  if (noisy || !identical(native$phase, "unscored") || is.null(state$calls_at_allowance)) {
    return(state$allowance)
  }
  state$allowance - (native$record$fitness_calls - state$calls_at_allowance)
}

# An epoch about to start: where the search stands, and a control state of
# its own (its stop reason, its convergence rule's memory, the last
# allowance).
start_epoch <- function(search) {
  control <- new.env(parent = emptyenv())
  control$stop_reason <- "generations"
  control$allowance <- Inf
  list(calls_before = search$calls, generations_before = search$generations,
       forecasts_before = search$forecast_calls, best_before = search$best,
       population_size = search$population_size, control = control, first_row = NULL,
       native = NULL, finished = FALSE)
}

# The budget of an epoch: the calls `remaining` when it started, the
# settings of its population, the calls kept back for its refinement and
# what its generations may spend. A function of the epoch's start and the
# limits alone, so that a continued epoch with other limits gets the budget
# it would have had with them.
epoch_limits <- function(epoch, settings, max_calls, genes, confirmation) {
  remaining <- if (is.null(max_calls)) Inf else max_calls - epoch$calls_before - confirmation
  # A saved epoch keeps the population it has.
  population_size <- if (is.null(epoch$native)) {
    as.integer(min(epoch$population_size, remaining))
  } else {
    epoch$population_size
  }
  epoch_settings <- epoch_settings_for(settings, population_size)
  reserve <- refine_reserve(if (is.null(max_calls)) NULL else remaining, epoch_settings, genes)
  budget <- if (settings$refine) {
    max(min(remaining, population_size), remaining - reserve)
  } else {
    remaining
  }
  list(remaining = remaining, settings = epoch_settings, reserve = reserve, budget = budget)
}

# The calls a search keeps for confirming its answer: none but for a noisy
# one that confirms (a search scored through ask and tell does not).
search_confirmation <- function(settings, max_calls, population_size) {
  if (!isTRUE(settings$noisy) || isFALSE(settings$confirm)) return(0)
  confirmation_calls(max_calls, population_size)
}

# The calls a noisy search keeps for confirming its answer: a fiftieth of
# the budget, or a hundred without one, and at most what leaves the
# generations one population.
confirmation_calls <- function(max_calls, population_size) {
  if (is.null(max_calls)) return(100)
  max(0, min(ceiling(max_calls / confirmation_divisor), max_calls - population_size))
}

# With a noisy fitness the lowest value ever seen is the luckiest draw, not
# the best point, and the lowest mean is biased low by the choice itself.
# The candidates are the (at most five) points of the final population with
# the lowest means among those scored at least half as often as the most
# scored one (the elites, which every generation scores again); `calls` fresh
# values, shared among them, choose the answer, and its fitness is the mean
# of its fresh values alone. A point the population holds twice is one
# candidate, so that its fresh values are not split into two means. NULL when
# no mean is finite.
confirmed_estimate <- function(evaluate, population, known, calls, search) {
  candidates <- noisy_candidates(population, known)
  if (is.null(candidates)) return(NULL)
  # The calls shared out as evenly as they go; a candidate without a fresh
  # value cannot be chosen.
  shares <- tabulate((seq_len(calls) - 1L) %% nrow(candidates) + 1L, nrow(candidates))
  fresh <- vapply(seq_len(nrow(candidates)), function(i) {
    if (shares[i] == 0) return(NA_real_)
    mean(vapply(seq_len(shares[i]), function(k) evaluate(candidates[i, ]), numeric(1)))
  }, numeric(1))
  search$calls <- search$calls + calls
  chosen <- if (any(is.finite(fresh))) which.min(fresh) else 1L
  list(solution = candidates[chosen, ], fitness = fresh[chosen], evaluations = shares[chosen],
       generation = NA_integer_)
}

# The candidate of lowest mean in the table, with that mean as its fitness.
table_estimate <- function(population, known) {
  candidates <- noisy_candidates(population, known)
  if (is.null(candidates)) return(NULL)
  looked_up <- .Call("tavelo_known_values_lookup", known, candidates[1, ], PACKAGE = "tavelo")
  list(solution = candidates[1, ], fitness = looked_up[1], evaluations = looked_up[2],
       generation = NA_integer_)
}

noisy_candidates <- function(population, known) {
  population <- population[!duplicated(point_keys(population)), , drop = FALSE]
  if (nrow(population) == 0) return(NULL)
  estimates <- vapply(seq_len(nrow(population)), function(i) {
    .Call("tavelo_known_values_lookup", known, population[i, ], PACKAGE = "tavelo") %||%
      c(NA_real_, 0)
  }, numeric(2))
  means <- estimates[1, ]
  counts <- estimates[2, ]
  eligible <- which(is.finite(means) & counts >= max(counts) / 2)
  if (length(eligible) == 0) return(NULL)
  rows <- eligible[order(means[eligible])][seq_len(min(5, length(eligible)))]
  population[rows, , drop = FALSE]
}

# One run of the native algorithm with the settings of one epoch; `known` is
# the table of scored points or NULL.
run_epoch <- function(objective, whole_population, forecast, lower, upper, settings,
                      generations, control, suggestions, known, log_calls, offset = 0L,
                      resume = NULL) {
  box <- native_box(lower, upper, settings$integer)
  tryCatch(
    .Call("tavelo_forecasting_ga_recorded", objective, settings, box$lower, box$upper,
          as.integer(generations), forecast, control, whole_population, suggestions,
          forecast_checker(length(lower)), known, log_calls, native_operator(forecast),
          resume, PACKAGE = "tavelo"),
    error = function(e) {
      stop(in_callback(e, .Call("tavelo_last_callback_failure", PACKAGE = "tavelo"), offset,
                       whole_population))
    })
}

# The box the native run draws in: an integer gene's whole numbers widened
# by a half on each side, so that every whole number within its bounds is
# drawn alike (the scoring passes round it back).
native_box <- function(lower, upper, integer) {
  if (length(integer) == 0) return(list(lower = lower, upper = upper))
  lower[integer] <- ceiling(lower[integer]) - 0.5
  upper[integer] <- floor(upper[integer]) + 0.5
  list(lower = lower, upper = upper)
}

# Bounds that hold the integer genes at their values in `point` (for the
# refinement and the Hessian, which move the other genes only).
holding_integer_genes <- function(lower, upper, point, integer) {
  lower[integer] <- point[integer]
  upper[integer] <- point[integer]
  list(lower = lower, upper = upper)
}

# The package's own forecast operators run natively, with the values and the
# draws of their R code; any other function is called.
native_operator <- function(forecast) {
  if (identical(forecast, forecast_identity)) return(1L)
  if (identical(forecast, forecast_linear_trend)) return(2L)
  0L
}

# The bytes the table of scored points may take before it starts again
# (forgetting costs calls, never a different value).
known_values_memory <- function() {
  as.double(getOption("tavelo.known_values_memory", known_values_memory_default))
}

# The settings of an epoch of `population_size` chromosomes: the first
# epoch's as the user gave them, the elitism and mutation rate of a larger
# one as their defaults would make them unless the user set them.
epoch_settings_for <- function(settings, population_size) {
  if (population_size == settings$population_size) return(settings)
  settings$population_size <- population_size
  elitism <- if (isTRUE(settings$elitism_given)) settings$elitism else
    default_elitism(population_size)
  settings$elitism <- as.integer(min(elitism, population_size - 1L))
  settings
}

# The best chromosome of one epoch, or NULL when it scored no finite value.
run_best <- function(run) {
  if (is.null(run$best_genes)) return(NULL)
  list(solution = run$best_genes, fitness = run$best_fitness, generation = run$best_pass)
}

# Adds one epoch to the search's record: its passes, calls and best point
# (generations counted across epochs).
record_epoch <- function(search, run) {
  offset <- search$generations
  search$passes[[length(search$passes) + 1L]] <- data.frame(
    generation = offset + seq_along(run$best) - 1L, best = run$best, mean = run$mean,
    median = run$median, restart = search$restarts)
  search$generations <- offset + length(run$best)
  search$calls <- search$calls + run$fitness_calls
  search$reused <- search$reused + run$reused_values
  search$forecast_calls <- search$forecast_calls + run$forecast_calls
  search$run <- run
  best <- run_best(run)
  if (!is.null(best) && (is.null(search$best) || best$fitness < search$best$fitness)) {
    best$generation <- offset + best$generation
    search$best <- best
    search$answer_converged <- FALSE
  }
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

# The generations a round may run, of the `generations_left`: with a budget
# and the refinement, the first round's are cut at first_round_generations,
# so that a local search starts from its best early (on smooth problems at
# small budgets that decides the answer), and the rounds after it run until
# they converge. A noisy search, whose refinement sees single draws, is not
# cut.
round_generations <- function(generations_left, max_calls, restarts, settings) {
  if (is.null(max_calls) || restarts > 0 || !settings$refine || isTRUE(settings$noisy)) {
    return(generations_left)
  }
  as.integer(min(generations_left, first_round_generations))
}

# The calls an epoch keeps back from its generations for the refinement: a
# share of the calls `remaining` in the budget that leaves the generations
# at least one population's worth, or without a budget a share of the calls
# the generations make, and at least twenty gradients' worth.
refine_reserve <- function(remaining, settings, genes) {
  if (!settings$refine) return(0)
  if (is.null(remaining)) {
    planned <- settings$population_size * (settings$generations + 1)
    return(max(ceiling(refine_share * planned), 20 * (2 * genes + 1)))
  }
  max(0, min(ceiling(refine_share * remaining), remaining - settings$population_size))
}
