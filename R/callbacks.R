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
# is -1 when maximising). `state$allowance` keeps the last answer (and
# `state$calls_at_allowance` the epoch's calls when it was given) and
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
    state$calls_at_allowance <- calls
    if (!is.null(after_answer)) after_answer(offset$generation + generation, allowance)
    allowance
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

