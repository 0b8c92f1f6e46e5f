# When a run or an epoch of it stops: the stopping rules the user sets and
# the convergence rule that ends an epoch for a restart.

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

# TRUE once an epoch has converged: its best has not improved by
# `tolerance`, relative to its size as in the stall rule, for `generations`
# generations, or a generation made no fitness call because every chromosome
# was a point already scored. What it has seen lives in `state$convergence`.
convergence_rule <- function(generations, state, tolerance = convergence_tolerance) {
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
