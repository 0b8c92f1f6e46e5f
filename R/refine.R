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
#
# `score_together`, a function of a matrix of points (one per row) that
# returns their values, or NULL, scores the points of each gradient in one go
# (on the workers, or in one call of a vectorised fitness) before they are
# looked at one by one; it needs `known`, where their values wait. The
# search is the same step for step (the same points, in the same order): a
# deterministic fitness gives the same answer with it and without it.
# `before_gradient`, when given instead, is shown the gradient's points and
# does that learning itself (the refinement with constraints keeps its own
# table of points). `remember` (NULL, or a function of a point and its
# value) is told every point the refinement scores, for the table the
# generations read.
refine_solution <- function(evaluate, start, start_fitness, lower, upper, budget,
                            stop_rule = NULL, known = NULL, score_together = NULL,
                            before_gradient = NULL, remember = NULL) {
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
    value <- as_fitness_failure(evaluate(point))
    if (!is.null(key)) known[[key]] <- value
    if (!is.null(remember)) remember(point, value)
    value
  }
  if (is.null(before_gradient) && !is.null(score_together) && !is.null(known)) {
    before_gradient <- function(points) {
      state$calls <- state$calls +
        score_unknown_rows(points, function(key) !is.null(known[[key]]), budget - state$calls,
                           score_together, function(key, value, point) {
                             known[[key]] <- value
                             if (!is.null(remember)) remember(point, value)
                           })
    }
  }
  # L-BFGS-B works on the genes divided by their scales, and scaling back
  # can land a rounding error beyond a bound (3.7e-21 above an upper bound
  # of 0 was seen): the point is brought back into the box.
  point_at <- function(x) {
    point <- start
    point[free] <- pmin(pmax(x, lower[free]), upper[free])
    point
  }
  # point_at() for each row of `x`.
  points_at <- function(x) {
    points <- matrix(start, nrow(x), length(start), byrow = TRUE)
    points[, free] <- pmin(pmax(x, rep(lower[free], each = nrow(x))),
                           rep(upper[free], each = nrow(x)))
    points
  }
  objective <- function(x) {
    point <- point_at(x)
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
  #
  # The pass works in the scaled genes itself, with the arithmetic optim()
  # uses for `parscale` (divided once, multiplied back for every point), and
  # takes its gradient from bounded_gradient(), the differences optim()
  # would take itself, point for point: so that the gradient's points can
  # be scored together, with the search unchanged.
  run_pass <- function(scale) {
    scales <- (upper - lower)[free] * scale
    value_at <- function(p) objective(p * scales)
    learn <- if (!is.null(before_gradient)) {
      function(rows) before_gradient(points_at(rows * rep(scales, each = nrow(rows))))
    }
    tryCatch(
      stats::optim(state$solution[free] / scales, value_at,
                   bounded_gradient(value_at, lower[free] / scales, upper[free] / scales, learn),
                   method = "L-BFGS-B", lower = lower[free] / scales, upper = upper[free] / scales,
                   control = list(maxit = 1e6, factr = 10, pgtol = 0)),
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

# The gradient L-BFGS-B takes in optim() when it is given none, with its
# steps of 1e-6 cut at the bounds `lower` and `upper`: the same points, in
# the same order (gene by gene, the step up, then the step down), the same
# arithmetic, and the same error when a difference is not finite. Before
# the differences are taken, `before` (NULL, or a function of a matrix with
# one point per row, in that order) is shown all the points at once.
bounded_gradient <- function(value_at, lower, upper, before = NULL) {
  function(p) {
    step <- 1e-6
    up <- p + step
    high <- up > upper
    up[high] <- upper[high]
    up_used <- ifelse(high, up - p, step)
    down <- p - step
    low <- down < lower
    down[low] <- lower[low]
    down_used <- ifelse(low, p - down, step)
    if (!is.null(before)) before(gradient_points(p, up, down))
    slopes <- numeric(length(p))
    for (i in seq_along(p)) {
      moved <- p
      moved[i] <- up[i]
      above <- value_at(moved)
      moved[i] <- down[i]
      below <- value_at(moved)
      slopes[i] <- (above - below) / (up_used[i] + down_used[i])
      if (!is.finite(slopes[i])) stop("non-finite finite-difference value [", i, "]")
    }
    slopes
  }
}

# The points of a gradient at `p` as rows: for each gene its step up, then
# its step down.
gradient_points <- function(p, up, down) {
  n <- length(p)
  rows <- matrix(p, 2L * n, n, byrow = TRUE)
  rows[cbind(2L * seq_len(n) - 1L, seq_len(n))] <- up
  rows[cbind(2L * seq_len(n), seq_len(n))] <- down
  rows
}

# Scores together, with `score_together`, the rows of `points` whose keys
# are not `known()`: each point once, at most `room` of them, the first in
# row order. Each value goes to `keep(key, value, point)`; the result is the
# number of calls made.
score_unknown_rows <- function(points, known, room, score_together, keep) {
  keys <- point_keys(points)
  fresh <- which(!duplicated(keys))
  fresh <- fresh[!vapply(keys[fresh], known, NA, USE.NAMES = FALSE)]
  fresh <- fresh[seq_len(min(length(fresh), max(0, room)))]
  if (length(fresh) == 0) return(0)
  values <- as_fitness_failure(score_together(points[fresh, , drop = FALSE]))
  for (i in seq_along(fresh)) keep(keys[fresh[i]], values[i], points[fresh[i], ])
  length(fresh)
}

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
