# The local refinement that ends a run: a bounded quasi-Newton search
# (stats::optim() with L-BFGS-B, gradients by finite differences that stay
# within the bounds) from the best chromosome. The genetic algorithm finds the
# basin; this reaches the bottom of it to full precision, which the blend and
# the uniform mutation cannot. Genes whose bounds are equal are held fixed.
#
# `evaluate` scores one point and returns one number. The search stops when
# L-BFGS-B converges, when `budget` fitness calls are spent, or when L-BFGS-B
# itself gives up; a value that is not finite counts as worse than the start.
# The best point seen is kept in every case, so the result is never worse
# than the start.
# An error of the fitness function itself ends the run as it would in the
# generations. `stop_rule`, if given, is asked after every call whether the
# run's own stopping rules (a target, a time limit) end it: it returns NULL
# or the reason. The result's `status` says how the refinement ended:
# "converged", "max_calls" (its budget spent), "target" or "time_limit", or
# NA when there was nothing to refine.
#
# `known`, an environment or NULL, remembers the value of every point the
# refinement scored (L-BFGS-B asks for some points more than once, and later
# passes start where earlier ones ended), so that a deterministic fitness is
# not called twice for one point; only calls count against `budget`.
refine_solution <- function(evaluate, start, start_fitness, lower, upper, budget,
                            stop_rule = NULL, known = NULL) {
  state <- new.env(parent = emptyenv())
  state$calls <- 0
  state$solution <- start
  state$fitness <- start_fitness
  state$status <- NA_character_
  free <- upper > lower
  if (!is.finite(start_fitness) || !any(free)) return(as.list(state))
  if (budget < 1) {
    state$status <- "max_calls"
    return(as.list(state))
  }
  penalty <- start_fitness + 10 * abs(start_fitness) + 1
  # The start was scored by the generations; L-BFGS-B asks for it first.
  if (!is.null(known)) known[[point_key(start)]] <- start_fitness
  score <- function(point) {
    key <- if (!is.null(known)) point_key(point)
    if (!is.null(key) && !is.null(value <- known[[key]])) return(value)
    if (state$calls >= budget) end_refinement("max_calls")
    state$calls <- state$calls + 1
    value <- withCallingHandlers(evaluate(point), error = function(e) {
      stop(structure(class = c("tavelo_fitness_failed", "error", "condition"),
                     list(message = conditionMessage(e), call = NULL, original = e)))
    })
    if (!is.null(key)) known[[key]] <- value
    value
  }
  objective <- function(x) {
    # L-BFGS-B works on x / parscale, and scaling back can land a rounding
    # error beyond a bound (3.7e-21 above an upper bound of 0 was seen):
    # the point is brought back into the box.
    point <- start
    point[free] <- pmin(pmax(x, lower[free]), upper[free])
    value <- score(point)
    # L-BFGS-B cannot take a value that is not finite, and its first step
    # often probes a bound where the model breaks down (a division by a
    # parameter that is 0 there). Such a point is shown to it as worse than
    # any it has accepted, so its line search backs off instead of the
    # search ending at the start.
    if (!is.finite(value)) return(penalty)
    if (value < state$fitness) {
      state$fitness <- value
      state$solution <- point
    }
    reason <- if (is.null(stop_rule)) NULL else stop_rule(state$fitness)
    if (!is.null(reason)) end_refinement(reason)
    value
  }
  # L-BFGS-B's first step is as long as the box is wide in the scaled
  # parameters, and can land in a corner where the model breaks down and the
  # search settles back at its start. Later passes start from the best point
  # with parameters scaled to a hundredth and to a ten-thousandth of the
  # box, so their first steps stay near it; on a problem the first pass
  # solved, they converge within a few gradients.
  run_pass <- function(scale) {
    tryCatch(
      stats::optim(state$solution[free], objective, method = "L-BFGS-B", lower = lower[free],
                   upper = upper[free],
                   control = list(parscale = (upper - lower)[free] * scale,
                                  ndeps = rep(1e-6, sum(free)), maxit = 1e6, factr = 10,
                                  pgtol = 0)),
      # The fitness's own error ends every pass; L-BFGS-B giving up ends
      # this one. (One handler: a second one in the same tryCatch() would
      # catch what the first raises again.)
      error = function(condition) {
        if (inherits(condition, "tavelo_fitness_failed")) stop(condition)
        NULL
      })
  }
  failure <- tryCatch({
    for (scale in refine_scales) run_pass(scale)
    state$status <- "converged"
    NULL
  },
  tavelo_refinement_end = function(condition) {
    state$status <- conditionMessage(condition)
    NULL
  },
  tavelo_fitness_failed = function(condition) condition$original)
  # Raised here, outside the handlers above, so that nothing catches it.
  if (!is.null(failure)) stop(failure)
  as.list(state)
}

refine_scales <- c(1, 1e-2, 1e-4)

# A point's genes as text, bit for bit, to remember its value by.
point_key <- function(point) paste(sprintf("%a", point), collapse = " ")

# The keys of the rows of a matrix of points, as point_key() makes them.
point_keys <- function(points) {
  if (nrow(points) == 0) return(character(0))
  cells <- matrix(sprintf("%a", points), nrow(points))
  do.call(paste, c(lapply(seq_len(ncol(cells)), function(j) cells[, j]), sep = " "))
}

end_refinement <- function(why) {
  stop(structure(class = c("tavelo_refinement_end", "condition"),
                 list(message = why, call = NULL)))
}

# Integer genes after the refinement, which moves the real genes only: an
# answer whose whole numbers are a step off their best would stay there.
# The steps move one integer gene by one, down or up, within its bounds.
# Plain steps come first, since each costs one call at most: the first that
# improves the answer is taken, until none does; then the real genes are
# refined again if a plain step moved the answer, and the steps are tried
# with the real genes refined from each (`refine_point`), the first that
# improves the answer taken, and the plain steps begin again from it. The
# walk ends when no step improves the answer, when `budget` calls are spent,
# or when the run's stopping rules end a refinement.
#
# `start_value` gives a point's value and the calls that cost (none for a
# point already scored); `answer_value` turns a point's value into its
# worth as an answer (Inf at an infeasible point). `best` is
# list(solution, fitness); the result adds the calls made and the last
# refinement's status (NULL when there was none).
integer_steps <- function(refine_point, start_value, answer_value, best, lower, upper, integer,
                          budget) {
  walk <- new.env(parent = emptyenv())
  walk$calls <- 0
  walk$status <- NULL
  walk$best <- best
  values <- new.env(hash = TRUE, parent = emptyenv())
  value_of <- function(point) {
    key <- point_key(point)
    if (is.null(values[[key]])) {
      scored <- start_value(point)
      walk$calls <- walk$calls + scored$calls
      values[[key]] <- scored$value
    }
    values[[key]]
  }
  refined_from <- function(point) {
    held <- holding_integer_genes(lower, upper, point, integer)
    refined <- refine_point(point, value_of(point), held$lower, held$upper,
                            budget - walk$calls)
    walk$calls <- walk$calls + refined$calls
    walk$status <- refined$status
    refined
  }
  ended <- function() walk$calls >= budget || isTRUE(walk$status %in% c("target", "time_limit"))
  result <- function() {
    if (walk$calls >= budget && !isTRUE(walk$status %in% c("target", "time_limit"))) {
      walk$status <- "max_calls"
    }
    c(walk$best, calls = walk$calls, status = walk$status)
  }
  repeat {
    moved <- FALSE
    repeat {
      plain <- first_better_step(walk$best, lower, upper, integer, function(point) {
        if (walk$calls >= budget) return(Inf)
        answer_value(point, value_of(point))
      })
      if (is.null(plain)) break
      walk$best <- plain
      moved <- TRUE
    }
    if (ended()) return(result())
    if (moved) {
      refined <- refined_from(walk$best$solution)
      if (isTRUE(refined$fitness < walk$best$fitness)) {
        walk$best <- refined[c("solution", "fitness")]
      }
      if (ended()) return(result())
    }
    stepped <- first_better_step(walk$best, lower, upper, integer, function(point) {
      if (ended()) return(Inf)
      refined <- refined_from(point)
      list(solution = refined$solution, fitness = refined$fitness)
    })
    if (is.null(stepped)) return(result())
    walk$best <- stepped
  }
}

# The first step of one integer gene by one (down, then up, gene by gene)
# whose worth beats `best`: list(solution, fitness), or NULL. `worth` gives
# a point's fitness, or list(solution, fitness) for what it led to.
first_better_step <- function(best, lower, upper, integer, worth) {
  for (gene in integer) {
    for (step in c(-1, 1)) {
      point <- best$solution
      point[gene] <- point[gene] + step
      if (point[gene] < lower[gene] || point[gene] > upper[gene]) next
      found <- worth(point)
      if (!is.list(found)) found <- list(solution = point, fitness = found)
      if (isTRUE(found$fitness < best$fitness)) return(found)
    }
  }
  NULL
}
