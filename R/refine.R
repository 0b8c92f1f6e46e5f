# The local refinement that ends each round of the search: a bounded local
# search from the round's best chromosome. The genetic algorithm finds the
# basin; this reaches the bottom of it to full precision, which the blend and
# the uniform mutation cannot. Genes whose bounds are equal are held fixed.
#
# Two local solvers do it. Where points are scored one at a time, BOBYQA
# (minqa::bobyqa(), Powell's trust-region method on a quadratic model of
# the fitness, kept within the box): it needs far fewer calls than
# differences taken gene by gene, and its model learns the problem's scaling
# and the directions its genes move together in. Where points are scored in
# batches (`score_together`: on the workers, or in one call of a vectorised
# fitness), and for a single free gene, which BOBYQA cannot take, L-BFGS-B
# (stats::optim()) with gradients by finite differences that stay within the
# bounds, each gradient's points scored as one batch.
#
# `evaluate` scores one point and returns one number. The search stops when
# the solver converges, when `budget` fitness calls are spent, or when the
# solver itself gives up; a value that is not finite counts as worse than
# the start. The best point seen is kept in every case, so the result is
# never worse than the start.
# An error of the fitness function itself ends the run as it would in the
# generations. `stop_rule`, if given, is asked after every call whether the
# run's own stopping rules (a target, a time limit) end it: it returns NULL
# or the reason. The result's `status` says how the refinement ended:
# "converged", "max_calls" (its budget spent), "target" or "time_limit", or
# NA when there was nothing to refine.
#
# `known` remembers the value of every point the refinement scored (both
# solvers ask for some points more than once, and later passes start where
# earlier ones ended), so that a deterministic fitness is not called twice
# for one point; only calls count against `budget`. It is NULL, an
# environment keyed by point_key(), or the search's native table of scored
# points, read and written directly (see known_value()).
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
# generations read. `solver` chooses the local solver: "bobyqa" unless
# gradients are scored together, "lbfgsb" otherwise.
refine_solution <- function(evaluate, start, start_fitness, lower, upper, budget,
                            stop_rule = NULL, known = NULL, score_together = NULL,
                            before_gradient = NULL, remember = NULL,
                            solver = local_solver(score_together, before_gradient)) {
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
  # The start was scored by the generations; both solvers ask for it first.
  if (!is.null(known) && is.null(known_value(known, start))) {
    keep_value(known, start, start_fitness)
  }
  known_in_a_row <- 0
  score <- function(point) {
    if (!is.null(known) && !is.null(value <- known_value(known, point))) {
      known_in_a_row <<- known_in_a_row + 1
      return(value)
    }
    known_in_a_row <<- 0
    if (state$calls >= budget) end_refinement("max_calls")
    state$calls <- state$calls + 1
    value <- as_fitness_failure(evaluate(point))
    if (!is.null(known)) keep_value(known, point, value)
    if (!is.null(remember)) remember(point, value)
    value
  }
  if (is.null(before_gradient) && !is.null(score_together) && !is.null(known)) {
    before_gradient <- function(points) {
      state$calls <- state$calls +
        score_unknown_rows(points, function(key, point) !is.null(known_value(known, point)),
                           budget - state$calls, score_together, function(key, value, point) {
                             keep_value(known, point, value)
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
  # BOBYQA works in the unit cube of the free genes (its trust region is a
  # ball, so every gene is measured in its box's width), from the best point
  # so far. Its trust region only ever shrinks: on a rough or badly scaled
  # valley it can end up crawling with steps far shorter than the way left.
  # So a pass gets bobyqa_pass_evaluations evaluations per point of its
  # model, and one cut there that improved the answer is followed by a fresh
  # one from its end, with the region as large as at the start. A pass that
  # ends by itself is followed by one with a region a hundred times smaller,
  # which on a curved valley often finds that the model had stopped short.
  #
  # A model that has degenerated can have BOBYQA ask for one point again
  # and again; those answers come from `known` and cost no call, so the
  # budget would never end it. A pass that asks only for known points
  # bobyqa_known_streak times in a row has stalled, and ends there: a fresh
  # pass follows it if it improved the answer, and L-BFGS-B's passes, which
  # need no model, if it did not.
  #
  # Nothing may unwind through minqa's native code: it allocates its
  # workspace with `new`, and a jump past it (an error of the fitness, an
  # interrupt, the end of the budget or a stopping rule) would leak it. So an
  # evaluation that has to end the pass keeps the condition, it and every
  # later evaluation answer the largest double without a call, and the
  # condition is raised again once BOBYQA has returned. Nothing ever looks
  # better, so BOBYQA gives up within about a model's worth of evaluations
  # (an answer that stays flat instead has it rescue a degenerate model at
  # each, about a millisecond at 200 genes, for twice as many). A pass may
  # also make no more evaluations than the budget leaves calls, with a
  # margin for the known points it asks for, so that the end of the budget
  # ends it within a few.
  points <- local_model_points(sum(free))
  run_bobyqa_pass <- function(step) {
    base <- lower[free]
    widths <- (upper - lower)[free]
    ending <- NULL
    keep <- function(condition) {
      ending <<- condition
      .Machine$double.xmax
    }
    value_at <- function(u) {
      if (!is.null(ending)) return(.Machine$double.xmax)
      tryCatch({
        value <- objective(base + u * widths)
        if (known_in_a_row >= bobyqa_known_streak) end_local_pass()
        value
      }, error = keep, interrupt = keep, tavelo_refinement_end = keep,
      tavelo_local_pass_end = keep, tavelo_ask = keep)
    }
    from <- pmin(pmax((state$solution[free] - base) / widths, 0), 1)
    known_in_a_row <<- 0
    answer <- quiet_bobyqa(from, value_at, points, step,
                           min(bobyqa_pass_evaluations * points,
                               budget - state$calls + bobyqa_known_streak + 2))
    if (inherits(ending, "tavelo_local_pass_end")) return("stalled")
    if (!is.null(ending)) raise_again(ending)
    if (answer$ierr == 1) "cut" else "converged"
  }
  # Where fresh passes converge, each gains a fraction of what the one
  # before it gained. Two passes in a row that each gained at least
  # bobyqa_crawl_share of the gain before them are crawling along a valley
  # the models cannot follow (a rough and badly conditioned one, such as a
  # discus): L-BFGS-B's passes take over there too.
  run_bobyqa_passes <- function() {
    gains <- numeric(0)
    repeat {
      before <- state$fitness
      ended <- run_bobyqa_pass(bobyqa_steps[1])
      gains <- c(gains, before - state$fitness)
      if (!ended %in% c("cut", "stalled") || !(utils::tail(gains, 1) > 0)) break
      if (crawling(gains)) {
        ended <- "crawling"
        break
      }
    }
    if (ended %in% c("converged", "cut")) ended <- run_bobyqa_pass(bobyqa_steps[2])
    if (ended %in% c("stalled", "crawling")) for (scale in refine_scales) run_pass(scale)
  }
  if (sum(free) < 2) solver <- "lbfgsb"
  failure <- tryCatch({
    if (solver == "bobyqa") run_bobyqa_passes() else for (scale in refine_scales) run_pass(scale)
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

# Whether the last two of a local search's successive `gains` were each at
# least bobyqa_crawl_share of the one before.
crawling <- function(gains) {
  k <- length(gains)
  k >= 3 && all(gains[k - 0:1] >= bobyqa_crawl_share * gains[k - 1:2])
}

# The local solver of a refinement not told which: L-BFGS-B where the points
# of a gradient are scored as one batch, BOBYQA otherwise.
local_solver <- function(score_together, before_gradient) {
  if (!is.null(score_together) || !is.null(before_gradient)) "lbfgsb" else "bobyqa"
}

local_solver_choices <- c("auto", "bobyqa", "lbfgsb")

# The local solver a run starts with, and keeps when it is continued (also
# with a fitness scored otherwise, so that the continued run is the one
# that never stopped): with "auto", L-BFGS-B for a fitness scored in
# batches (`vectorized`, a `cluster`), BOBYQA otherwise.
run_local_solver <- function(chosen, vectorized, cluster) {
  if (!identical(chosen, "auto")) return(chosen)
  if (isTRUE(vectorized) || !is.null(cluster)) "lbfgsb" else "bobyqa"
}

# The points of BOBYQA's quadratic model of `genes` free genes.
local_model_points <- function(genes) {
  as.integer(if (genes <= bobyqa_full_model_genes) (genes + 1) * (genes + 2) / 2 else 2 * genes + 1)
}

# minqa::bobyqa() from `from` in the unit cube, with trust-region steps from
# `step` down to bobyqa_final_step, and at most `evaluations` evaluations
# (known points included). It advises against some of the settings the
# refinement chooses on purpose (a model of more than 2n + 1 points, an
# evaluation limit below 10 n^2); that advice is muffled, while every other
# warning (the fitness's own) passes.
quiet_bobyqa <- function(from, value_at, points, step, evaluations) {
  withCallingHandlers(
    minqa::bobyqa(from, value_at, lower = 0, upper = 1,
                  control = list(npt = points, rhobeg = step, rhoend = bobyqa_final_step,
                                 maxfun = as.integer(evaluations), iprint = 0L)),
    warning = function(w) {
      if (conditionMessage(w) %in% bobyqa_advice) invokeRestart("muffleWarning")
    })
}

bobyqa_advice <- c("Setting npt > 2 * length(par) + 1 is not recommended.",
                   "maxfun < 10 * length(par)^2 is not recommended.")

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

# Scores together, with `score_together`, the rows of `points` that are not
# `known(key, point)`: each point once, at most `room` of them, the first
# in row order. Each value goes to `keep(key, value, point)`; the result is
# the number of calls made.
score_unknown_rows <- function(points, known, room, score_together, keep) {
  keys <- point_keys(points)
  fresh <- which(!duplicated(keys))
  fresh <- fresh[!vapply(fresh, function(i) known(keys[i], points[i, ]), NA)]
  fresh <- fresh[seq_len(min(length(fresh), max(0, room)))]
  if (length(fresh) == 0) return(0)
  values <- as_fitness_failure(score_together(points[fresh, , drop = FALSE]))
  for (i in seq_along(fresh)) keep(keys[fresh[i]], values[i], points[fresh[i], ])
  length(fresh)
}

# The value `known` holds for `point`, or NULL; and the value kept for it.
# `known` is an environment keyed by point_key(), or a native table of
# scored points (which needs no text key, and forgets its oldest points
# past tavelo.known_values_memory: a forgotten point costs a call again,
# never a different value).
known_value <- function(known, point) {
  if (is.environment(known)) return(known[[point_key(point)]])
  .Call("tavelo_known_values_lookup", known, point, PACKAGE = "tavelo")[1]
}

keep_value <- function(known, point, value) {
  if (is.environment(known)) {
    known[[point_key(point)]] <- value
  } else {
    .Call("tavelo_known_values_add", known, point, value, PACKAGE = "tavelo")
  }
  invisible(NULL)
}

# A point's genes as text, bit for bit, to remember its value by.
point_key <- function(point) paste(sprintf("%a", point), collapse = " ")

# The keys of the rows of a matrix of points, as point_key() makes them.
point_keys <- function(points) {
  if (nrow(points) == 0) return(character(0))
  cells <- matrix(sprintf("%a", points), nrow(points))
  do.call(paste, c(lapply(seq_len(ncol(cells)), function(j) cells[, j]), sep = " "))
}

# Raises a condition that was caught on its way, as it was first raised: an
# interrupt reaches the handlers for interrupts and, unhandled, ends the
# computation as an interrupt does; anything else is raised with stop().
raise_again <- function(condition) {
  if (inherits(condition, "interrupt")) {
    signalCondition(condition)
    invokeRestart("abort")
  }
  stop(condition)
}

end_local_pass <- function() {
  stop(structure(class = c("tavelo_local_pass_end", "condition"),
                 list(message = "the local search stalled", call = NULL)))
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
