# NULL for no monitor, otherwise a function of (generation, best, mean,
# median, calls, sign) that returns TRUE unless the monitor asked the run to
# stop by returning FALSE. The user's monitor takes the first four as
# arguments, or, taking a single argument, a list of all five with the
# pass's best genes and the population (the form GA's users know): fitness
# values in the fitness's own sign (`sign` is -1 when maximising), genes
# named `gene_names`. `every` thins the lines of the built-in printing
# monitor. The native run puts the generator state back after every call of
# the run's control, so a monitor that draws random numbers cannot change
# the run.
monitor_function <- function(monitor, every, gene_names = NULL) {
  if (isFALSE(monitor)) return(NULL)
  if (isTRUE(monitor)) monitor <- print_generation(every)
  check_function(monitor, "monitor")
  takes <- check_callback_arguments(monitor, "monitor", c(1, 4),
                                    "function(generation, best, mean, median) or function(state)")
  if (identical(takes, 1L)) {
    return(function(generation, best, mean, median, calls, sign = 1) {
      state <- c(list(generation = generation, best = best, mean = mean, median = median,
                      fitness_calls = calls),
                 monitored_population(sign, gene_names))
      !isFALSE(monitor(state))
    })
  }
  function(generation, best, mean, median, calls, sign = 1) {
    !isFALSE(monitor(generation, best, mean, median))
  }
}

# The population of the run in progress for a monitor of one argument:
# `population` (a row per chromosome, in the run's order), its
# `population_fitness` and `best_genes`, the genes of the pass's best
# chromosome (with constraints, the best of those that satisfy them; NULL
# when none does).
monitored_population <- function(sign, gene_names) {
  current <- .Call("tavelo_current_population", PACKAGE = "tavelo")
  if (is.null(current)) return(list())
  genes <- current$genes
  colnames(genes) <- gene_names
  eligible <- which(current$violation == 0 & !is.na(current$fitness))
  best_row <- eligible[which.min(current$fitness[eligible])]
  list(best_genes = if (length(best_row)) genes[best_row, ],
       population = genes, population_fitness = sign * current$fitness)
}

# Fixed widths, so that the columns line up whatever the numbers.
print_generation <- function(every) {
  force(every)
  function(generation, best, mean, median) {
    if (generation %% every == 0) {
      cat(sprintf("generation %4d | best %13.6g | mean %13.6g\n", generation, best, mean))
    }
  }
}

# The stopping rules of a run. `after_pass` is a function of a scoring pass
# (generation, best fitness of the pass) that returns NULL to go on or the
# reason to stop; `during_refinement` does the same for each value the
# refinement finds, where only the target and the time limit apply. Fitness
# values here are the minimised ones (the negated fitness when maximising),
# so `target` must be given in that sign. `memory()` is what the rules have
# seen (the stall rule's reference and count, the time spent), which
# `restore()` puts back into rules of a continued run.
stopping_rules <- function(target = NULL, stall_generations = NULL, stall_tolerance = 0,
                           time_limit = NULL) {
  started <- proc.time()[["elapsed"]]
  reference <- Inf
  stalled <- 0L
  target_met <- function(best) !is.null(target) && !is.na(best) && best <= target
  time_spent <- function() {
    !is.null(time_limit) && proc.time()[["elapsed"]] - started >= time_limit
  }
  target_or_time <- function(best) {
    if (target_met(best)) return("target")
    if (time_spent()) return("time_limit")
    NULL
  }
  after_pass <- function(generation, best) {
    if (target_met(best)) return("target")
    if (!is.null(stall_generations)) {
      if (!is.na(best) && improves(best, reference, stall_tolerance)) {
        reference <<- best
        stalled <<- 0L
      } else if (generation > 0) {
        stalled <<- stalled + 1L
        if (stalled >= stall_generations) return("stall")
      }
    }
    if (time_spent()) return("time_limit")
    NULL
  }
  memory <- function() {
    list(spent = proc.time()[["elapsed"]] - started, reference = reference, stalled = stalled)
  }
  restore <- function(saved) {
    started <<- proc.time()[["elapsed"]] - saved$spent
    reference <<- saved$reference
    stalled <<- saved$stalled
  }
  list(after_pass = after_pass, during_refinement = target_or_time, memory = memory,
       restore = restore)
}

# A new best counts as progress when it is lower than the reference by more
# than `tolerance` relative to the reference's size, the rule of optim()'s
# and DEoptim's `reltol` (the added tolerance keeps it meaningful at 0).
improves <- function(best, reference, tolerance) {
  if (is.infinite(reference)) return(best < reference)
  reference - best > tolerance * (abs(reference) + tolerance)
}

# A cli progress bar over the fitness calls the search plans (`total`), or
# NULL when it is not wanted or cli is not installed. It lives as long as
# the frame `envir` (the search), so an error or interrupt also removes it.
# The share shown is that of the budget (`total` calls), of the
# `generations` or of the `time_limit`, whichever is furthest along, and so
# is the time left; the line keeps to 80 columns. Called with `done = TRUE`
# at the end of the search, it fills and closes the bar.
progress_bar <- function(show, total, sign, envir, time_limit = NULL, generations = Inf) {
  if (!show || !requireNamespace("cli", quietly = TRUE)) return(NULL)
  started <- proc.time()[["elapsed"]]
  bar <- cli::cli_progress_bar(
    total = 1000,
    format = paste("gen {cli::pb_extra$generation} | best {cli::pb_extra$best}",
                   "| {cli::pb_bar} {cli::pb_percent} | {cli::pb_extra$left}"),
    format_done = "gen {cli::pb_extra$generation} | best {cli::pb_extra$best} | done",
    extra = list(generation = 0L, best = NA, left = ""), clear = TRUE, .envir = envir)
  function(generation, best, calls, done = FALSE) {
    if (done) return(cli::cli_progress_done(id = bar, .envir = envir))
    spent <- proc.time()[["elapsed"]] - started
    shares <- c(if (is.finite(total)) calls / total, if (!is.null(time_limit)) spent / time_limit,
                if (is.finite(generations)) generation / generations)
    share <- if (length(shares) > 0) min(1, max(shares)) else NA
    left <- if (!is.na(share) && share > 0) {
      paste("left", format_seconds(spent * (1 - share) / share))
    } else ""
    cli::cli_progress_update(id = bar, set = if (is.na(share)) 0 else round(1000 * share),
                             .envir = envir,
                             extra = list(generation = generation, left = left,
                                          best = format(sign * best, digits = 6)))
  }
}

format_seconds <- function(seconds) {
  if (seconds < 60) return(sprintf("%.0fs", seconds))
  if (seconds < 3600) return(sprintf("%.0fm", seconds / 60))
  sprintf("%.1fh", seconds / 3600)
}

# The function the native run calls after every scoring pass, or NULL when
# nothing needs it: it reports the pass to the monitor and the progress bar,
# applies the stopping rules and answers how many fitness calls the next
# pass may make (0 ends the run). `budget` is what this epoch's generations
# may spend; `state$stop_reason` records why they ended. With
# `converge_after`, the epoch also ends ("converged") after that many
# generations without progress of its best, or after a generation that
# brought no new point. `offset` holds the generations and calls of earlier
# epochs, so that the monitor, the rules and the progress bar count across
# epochs. The monitor sees fitness values in the fitness's own sign (`sign`
# is -1 when maximising). `state$allowance` keeps the last answer and
# `state$convergence` what the convergence rule has seen (NULL to start
# afresh), so that a saved epoch goes on as it would have; `after_answer`
# (NULL or a function of the generation across epochs and the answer) is
# told of every answer, to save the run.
run_control <- function(monitor, budget, state, rules = NULL, progress = NULL, sign = 1,
                        converge_after = NULL, offset = list(generation = 0L, calls = 0),
                        after_answer = NULL) {
  if (is.null(monitor) && is.infinite(budget) && is.null(rules) && is.null(progress) &&
      is.null(converge_after) && is.null(after_answer)) {
    return(NULL)
  }
  convergence <- if (!is.null(converge_after)) convergence_rule(converge_after, state)
  answer <- function(generation, best, mean, median, calls) {
    overall <- offset$generation + generation
    if (!is.null(progress)) progress(overall, best, offset$calls + calls)
    if (!is.null(monitor) &&
        !monitor(overall, sign * best, sign * mean, sign * median, offset$calls + calls, sign)) {
      state$stop_reason <- "monitor"
      return(0)
    }
    remaining <- budget - calls
    if (remaining <= 0) {
      state$stop_reason <- "max_calls"
      return(0)
    }
    reason <- if (is.null(rules)) NULL else rules$after_pass(overall, best)
    if (is.null(reason) && !is.null(convergence) && convergence(generation, best, calls)) {
      reason <- "converged"
    }
    if (!is.null(reason)) {
      state$stop_reason <- reason
      return(0)
    }
    remaining
  }
  function(generation, best, mean, median, calls) {
    allowance <- answer(generation, best, mean, median, calls)
    state$allowance <- allowance
    if (!is.null(after_answer)) after_answer(offset$generation + generation, allowance)
    allowance
  }
}

# TRUE once an epoch has converged: its best has not improved by
# `tolerance`, relative to its size as in the stall rule, for `generations`
# generations, or a generation made no fitness call because every chromosome
# was a point already scored. What it has seen lives in `state$convergence`.
# A round that gains less than a ten-thousandth in `restart_after`
# generations is crawling: on the training functions a restart then did
# better than waiting (bench/README.md).
convergence_rule <- function(generations, state, tolerance = 1e-4) {
  if (is.null(state$convergence)) {
    state$convergence <- list(reference = Inf, since = 0L, last_calls = 0)
  }
  function(generation, best, calls) {
    seen <- state$convergence
    new_points <- calls - seen$last_calls
    seen$last_calls <- calls
    on.exit(state$convergence <- seen)
    if (generation > 0 && new_points == 0) return(TRUE)
    if (!is.na(best) && improves(best, seen$reference, tolerance)) {
      seen$reference <- best
      seen$since <- 0L
      return(FALSE)
    }
    if (generation > 0) seen$since <- seen$since + 1L
    seen$since >= generations
  }
}

# Every forecast is brought into the box natively before it joins the
# population, so that no chromosome, and no child of it, lies outside the
# bounds: a gene that is NA or NaN falls back to the best chromosome's gene,
# Inf and values beyond a bound go to the bound. A plain vector of numbers,
# one per gene, needs nothing from R; any other answer comes here first, to
# be refused with a message that names it or turned into numbers (a numeric
# vector with a class, say). `generation` counts the forecasts taken before
# this one.
forecast_checker <- function(genes_count) {
  force(genes_count)
  function(proposal, genes, generation) {
    if (!(is.numeric(proposal) || is.logical(proposal))) {
      stop_callback("the forecast function returned ", describe_value(proposal),
                    " in generation ", generation, "; it must return ", genes_count,
                    " numbers, one per gene.")
    }
    # More numbers than genes is refused as fewer is: which of them would be
    # meant is a guess.
    if (length(proposal) != genes_count) {
      stop_callback("the forecast function returned ", length(proposal),
                    if (length(proposal) == 1) " value" else " values",
                    " in generation ", generation, "; it must return ", genes_count,
                    " numbers, one per gene.")
    }
    as.double(proposal)
  }
}

stop_callback <- function(...) {
  stop(callback_refusal(paste0(...)))
}
