# Constraints beyond the box. A constraints function returns a numeric
# vector, the same length every time; the point is feasible when every value
# is at most 0, and its violation is the sum of the values above 0. The
# generations rank by the feasibility rules (natively: a feasible point
# before an infeasible one, infeasible points by their violation, feasible
# ones by fitness), the history, the best point and the restarts follow the
# feasible points, and the refinement keeps its answer feasible.
# The fitness is called at every point, feasible or not. An epoch that found
# no feasible point looks for one with the constraints alone.

# The values of a constraints function at one point, checked: numbers, no
# NA, and always as many.
checked_constraints <- function(constraints) {
  force(constraints)
  width <- NULL
  function(x) {
    # Marked so that the run's error names the constraints, which are
    # called from inside the fitness callback.
    values <- tryCatch(constraints(x), error = function(e) {
      e$tavelo_constraints_failed <- TRUE
      stop(e)
    })
    if (!is.numeric(values) || is.object(values) || length(values) == 0) {
      stop_callback("the constraints function returned ", describe_value(values),
                    "; it must return a numeric vector, one value per constraint ",
                    "(a value above 0 is violated).")
    }
    if (anyNA(values)) {
      stop_callback("the constraints function returned NA for constraint ",
                    which(is.na(values))[1], "; every value must be a number.")
    }
    if (is.null(width)) {
      width <<- length(values)
    } else if (length(values) != width) {
      stop_callback("the constraints function returned ", length(values), " values where it ",
                    "returned ", width, " before; it must return one per constraint every ",
                    "time.")
    }
    as.double(values)
  }
}

total_violation <- function(values) sum(pmax(values, 0))

# The violation of one point, from its checked constraint values.
violation_of <- function(constraint_values) {
  force(constraint_values)
  function(x) total_violation(constraint_values(x))
}

# What the generations call in a search with constraints: the fitness and
# the violation of every point, as the native run takes them (per point two
# numbers; for a matrix of rows every row's fitness, then every row's
# violation).
constrained_objective <- function(objective, violation, whole_population) {
  force(objective)
  if (whole_population) {
    return(function(x) c(row_values(objective(x), nrow(x)), apply(x, 1, violation)))
  }
  function(x) {
    value <- objective(x)
    if (!is_single_number(value)) {
      stop_callback("the fitness function returned ", describe_value(value),
                    "; it must return a single number.")
    }
    c(as.double(value), violation(x))
  }
}

# The refinement of a search with constraints: an augmented Lagrangian
# (Powell-Hestenes-Rockafellar) around the L-BFGS-B refinement of
# refine_solution(). The answer of a constrained problem usually lies on
# active constraints, where a search that stays inside stalls and a plain
# penalty ends just outside unless its weight grows without bound; the
# multipliers, updated after each stage, move the stage's minimum onto the
# active constraints with a weight that stays moderate. Each constraint is
# measured in units of its change across the box (its gradient at the start,
# by differences of the constraints alone, times the box's widths), so that
# one weight suits constraints of any scale. The weight starts at a hundred
# times the size of the fitness and grows tenfold after a stage that did not
# cut the largest violation to a quarter.
#
# A stage's minimum lies on the active constraints to within rounding, on
# either side: it is kept when feasible, and pulled back along the segments
# to the start and to the best point, to the last point of each that is
# feasible (bisection on the constraints alone). Only feasible points are
# kept, so the answer is never worse than the start, and never infeasible
# (from an infeasible start, its fitness is Inf until a feasible point is
# found). The refinement ends when a stage's minimum is feasible (to 1e-12 units) and
# did not move (by 1e-10 of the box),
# after `al_stages` stages, when `budget` fitness calls are spent or when
# `stop_rule` ends it. `evaluate` is the fitness of one point,
# `constraint_values` the checked constraints; the pair of every point
# scored is remembered, and only calls of the fitness count.
# `score_together` (NULL, or the fitness of a matrix of points) scores the
# points of each gradient in one go, as in refine_solution(). `known` (NULL,
# or an environment of fitness values by point_key()) holds the points
# scored before, by earlier refinements or by this one before the search
# was stopped and continued: they are not scored again, and every point
# this one scores joins it. With `solver` "bobyqa" (the model-based
# solvers) and points scored one at a time, COBYLA takes the place of the
# augmented Lagrangian (see run_cobyla_passes()).
refine_constrained <- function(evaluate, constraint_values, start, start_fitness, lower, upper,
                               budget, stop_rule = NULL, score_together = NULL,
                               known = NULL, solver = "lbfgsb") {
  state <- new.env(parent = emptyenv())
  state$calls <- 0
  state$solution <- start
  state$fitness <- start_fitness
  state$status <- NA_character_
  if (!is.finite(start_fitness) || !any(upper > lower)) return(as.list(state))
  units <- constraint_units(constraint_values, start, lower, upper)
  scaled <- function(x) constraint_values(x) / units
  violation <- violation_of(constraint_values)
  pairs <- new.env(hash = TRUE, parent = emptyenv())
  pairs[[point_key(start)]] <- list(fitness = start_fitness, constraints = scaled(start))
  # An infeasible start (a step of the integer genes) is no answer.
  if (any(pairs[[point_key(start)]]$constraints > 0)) state$fitness <- Inf
  # Fitness values of a gradient's points scored together, until the
  # search looks at them.
  fetched <- new.env(hash = TRUE, parent = emptyenv())
  scored <- function(x) {
    key <- point_key(x)
    if (!is.null(pair <- pairs[[key]])) return(pair)
    fitness <- fetched[[key]] %||% if (!is.null(known)) known[[key]]
    if (is.null(fitness)) {
      if (state$calls >= budget) end_refinement("max_calls")
      state$calls <- state$calls + 1
      fitness <- evaluate(x)
      if (!is.null(known)) known[[key]] <- fitness
    }
    pair <- list(fitness = fitness, constraints = scaled(x))
    pairs[[key]] <- pair
    if (all(pair$constraints <= 0) && is.finite(pair$fitness) && pair$fitness < state$fitness) {
      state$fitness <- pair$fitness
      state$solution <- x
      reason <- if (is.null(stop_rule)) NULL else stop_rule(state$fitness)
      if (!is.null(reason)) end_refinement(reason)
    }
    pair
  }
  score_gradient <- if (!is.null(score_together)) {
    function(points) {
      is_known <- function(key, point) {
        !is.null(pairs[[key]]) || !is.null(fetched[[key]]) ||
          (!is.null(known) && !is.null(known[[key]]))
      }
      state$calls <- state$calls +
        score_unknown_rows(points, is_known, budget - state$calls, score_together,
                           function(key, value, point) {
                             fetched[[key]] <- value
                             if (!is.null(known)) known[[key]] <- value
                           })
    }
  }
  if (is.null(score_gradient) && solver == "bobyqa") {
    state$status <- tryCatch({
      run_cobyla_passes(scored, state, start, lower, upper, length(units), violation)
      "converged"
    }, tavelo_refinement_end = conditionMessage)
    return(as.list(state))
  }
  multipliers <- rep(0, length(units))
  weight <- 100 * max(abs(start_fitness), 1)
  anchor <- start
  last_violation <- Inf
  state$status <- "converged"
  for (stage in seq_len(al_stages)) {
    lagrangian <- function(x) {
      pair <- scored(x)
      pair$fitness +
        sum(pmax(0, multipliers + weight * pair$constraints)^2 - multipliers^2) / (2 * weight)
    }
    # The stage is told of no budget: scored() ends it when the calls are
    # spent, and refine_solution() returns the reason as its status.
    minimum <- refine_solution(lagrangian, anchor, lagrangian(anchor), lower, upper, Inf,
                               before_gradient = score_gradient, solver = "lbfgsb")
    if (minimum$status %in% c("max_calls", "target", "time_limit")) {
      state$status <- minimum$status
      break
    }
    ended <- tryCatch({
      for (inside in list(start, state$solution)) {
        scored(pulled_back(inside, minimum$solution, violation))
      }
      NULL
    }, tavelo_refinement_end = conditionMessage)
    if (!is.null(ended)) {
      state$status <- ended
      break
    }
    values <- scored(minimum$solution)$constraints
    largest <- max(0, values)
    multipliers <- pmax(0, multipliers + weight * values)
    if (largest > 0.25 * last_violation) weight <- 10 * weight
    free <- upper > lower
    moved <- sum(abs(minimum$solution - anchor)[free] / (upper - lower)[free])
    if (largest < 1e-12 && moved < 1e-10) break
    last_violation <- largest
    anchor <- minimum$solution
  }
  as.list(state)
}

al_stages <- 30

# The refinement of a search with constraints by COBYLA (nloptr's, Powell's
# linear models of the fitness and of each constraint, in a trust region
# that shrinks): it follows active constraints directly, where the
# augmented Lagrangian pays a gradient of differences for every step of
# every stage (on the welded beam it reaches the optimum in a fifteenth of
# the Lagrangian's calls). It works in the unit
# cube of the free genes, with the constraints in the units above, from
# the best feasible point so far; a pass that improved the answer is
# followed by a fresh one from there, up to cobyla_passes. COBYLA's own
# points end on the active constraints to within rounding, on either side,
# often all on the outside: so COBYLA is shown constraints tightened by
# cobyla_margin units, and its last point is still pulled back towards the
# last feasible point it asked for, the start and the best point, as the
# Lagrangian's minima are.
run_cobyla_passes <- function(scored, state, start, lower, upper, count, violation) {
  evaluations <- cobyla_pass_evaluations * (sum(upper > lower) + 1)
  run_pass <- function(margin) {
    pass <- run_cobyla_pass(scored, state$solution, lower, upper, count, evaluations, margin)
    for (inside in list(pass$feasible, start, state$solution)) {
      if (!is.null(inside) && violation(inside) == 0) {
        scored(pulled_back(inside, pass$last, violation))
      }
    }
  }
  for (pass in seq_len(cobyla_passes)) {
    before <- state$fitness
    run_pass(cobyla_margin)
    if (!(state$fitness < before)) break
  }
  # The margin costs the answer its last digits: a last pass on the
  # constraints themselves ends beside it, and the segment between the two,
  # short, is pulled back along.
  if (is.finite(state$fitness)) run_pass(0)
}

# One pass of COBYLA from `from_point`, of at most `evaluations`
# evaluations, shown the constraints tightened by `margin`; returns its
# `last` point and the last `feasible` point it asked for (NULL if none).
# `scored()` gives a point's fitness and scaled constraints, once per point.
#
# Nothing may unwind through nlopt's native code, which holds the memory of
# its models: an evaluation that has to end the pass (an error of the
# fitness or the constraints, an interrupt, the end of the budget or a
# stopping rule) keeps the condition, and it and every later evaluation
# answer a feasible point of value -.Machine$double.xmax, below the pass's
# `stopval` (nlopt stops on a value strictly below it), which ends COBYLA
# at once. The condition is raised again once nloptr has returned.
run_cobyla_pass <- function(scored, from_point, lower, upper, count, evaluations, margin) {
  free <- upper > lower
  base <- lower[free]
  widths <- (upper - lower)[free]
  point_of <- function(u) {
    x <- from_point
    x[free] <- pmin(pmax(base + u * widths, lower[free]), upper[free])
    x
  }
  ending <- NULL
  keep <- function(condition) {
    ending <<- condition
    NULL
  }
  feasible <- NULL
  pair_at <- function(u) {
    if (!is.null(ending)) return(NULL)
    point <- point_of(u)
    pair <- tryCatch(scored(point), error = keep, interrupt = keep,
                     tavelo_refinement_end = keep, tavelo_ask = keep)
    if (!is.null(pair) && all(pair$constraints <= 0)) feasible <<- point
    pair
  }
  objective <- function(u) {
    pair <- pair_at(u)
    if (is.null(pair)) return(-.Machine$double.xmax)
    if (is.finite(pair$fitness)) pair$fitness else .Machine$double.xmax
  }
  constraints <- function(u) {
    pair <- pair_at(u)
    if (is.null(pair)) return(rep(-1, count))
    pmin(pair$constraints + margin, .Machine$double.xmax)
  }
  from <- pmin(pmax((from_point[free] - base) / widths, 0), 1)
  answer <- nloptr::nloptr(from, objective, lb = rep(0, length(from)),
                           ub = rep(1, length(from)), eval_g_ineq = constraints,
                           opts = list(algorithm = "NLOPT_LN_COBYLA", xtol_rel = 0,
                                       xtol_abs = cobyla_final_step, ftol_rel = 0,
                                       maxeval = evaluations,
                                       stopval = -.Machine$double.xmax / 2))
  if (!is.null(ending)) raise_again(ending)
  list(last = point_of(answer$solution), feasible = feasible)
}

# The size of each constraint's change across the box: the length of its
# gradient at `start` (by forward differences, the constraints alone) with
# each gene measured in its box's width; 1 for a constraint that does not
# change there.
constraint_units <- function(constraint_values, start, lower, upper) {
  at_start <- constraint_values(start)
  squares <- numeric(length(at_start))
  for (gene in which(upper > lower)) {
    width <- upper[gene] - lower[gene]
    step <- 1e-6 * width
    moved <- start
    moved[gene] <- if (start[gene] + step <= upper[gene]) start[gene] + step else
      start[gene] - step
    slope <- (constraint_values(moved) - at_start) / (moved[gene] - start[gene])
    squares <- squares + (slope * width)^2
  }
  units <- sqrt(squares)
  units[!is.finite(units) | units == 0] <- 1
  units
}

# A point that satisfies the constraints, looked for at the cost of the
# constraints alone when the generations found none: L-BFGS-B minimises the
# squared violations, in the units above, of constraints tightened by a
# millionth of a unit (the minimum of the squares lies on the edge, where
# rounding leaves half the points outside), from the least violating
# chromosome. NULL when it finds none.
feasible_point <- function(constraint_values, start, lower, upper) {
  free <- upper > lower
  if (!any(free)) return(NULL)
  units <- constraint_units(constraint_values, start, lower, upper)
  point_of <- function(x) {
    point <- start
    point[free] <- pmin(pmax(x, lower[free]), upper[free])
    point
  }
  squared <- function(x) {
    value <- sum(pmax(constraint_values(point_of(x)) / units + 1e-6, 0)^2)
    if (is.finite(value)) value else .Machine$double.xmax
  }
  found <- tryCatch(
    stats::optim(start[free], squared, method = "L-BFGS-B", lower = lower[free],
                 upper = upper[free],
                 control = list(parscale = (upper - lower)[free], maxit = 1000, factr = 10,
                                pgtol = 0))$par,
    error = function(e) {
      if (inherits(e, "tavelo_error_callback")) stop(e)
      NULL
    })
  if (is.null(found)) return(NULL)
  point <- point_of(found)
  if (total_violation(constraint_values(point)) == 0) point
}

# The best point of an epoch that found no feasible one: the point
# feasible_point() reaches from the epoch's least violating chromosome
# (integer genes held), scored with one call. NULL when there is none or
# no call is left.
feasible_epoch_best <- function(evaluate, constraint_values, least_violating, lower, upper,
                                integer, calls_left) {
  if (calls_left < 1) return(NULL)
  # Whole numbers, as the generations score them (R's round() also takes
  # halves to even; adding 0 makes its -0 the generations' 0).
  least_violating[integer] <- round(least_violating[integer]) + 0
  held <- holding_integer_genes(lower, upper, least_violating, integer)
  point <- feasible_point(constraint_values, least_violating, held$lower, held$upper)
  if (is.null(point)) return(NULL)
  list(solution = point, fitness = evaluate(point))
}

# The last feasible point on the segment from `inside` (feasible) to
# `outside`, to within 2^-40 of the segment's length.
pulled_back <- function(inside, outside, violation) {
  if (violation(outside) == 0) return(outside)
  low <- 0
  high <- 1
  for (step in 1:40) {
    middle <- (low + high) / 2
    if (violation(inside + middle * (outside - inside)) == 0) low <- middle else high <- middle
  }
  inside + low * (outside - inside)
}

# The result of a search with constraints says whether its answer is
# feasible, and the constraints' values there.
# The call at the solution comes after the run, which ended with
# `.Random.seed` where a continued run would take it up: a constraints
# function that draws must not move it.
with_feasibility <- function(result, constraints) {
  answer <- keeping_random_state(constraints(result$solution))
  values <- stats::setNames(as.double(answer), names(answer))
  result$constraint_values <- values
  result$violation <- total_violation(values)
  result$feasible <- result$violation == 0
  if (!result$feasible) {
    violated <- which(values > 0)
    labels <- if (is.null(names(values))) paste0("constraint ", violated) else
      paste0("`", names(values)[violated], "`")
    warning("no point of the run satisfied the constraints; the solution is the point with ",
            "the smallest violation (", format(result$violation, digits = 3), "), where ",
            paste0(labels, " is ", format(values[violated], digits = 3), " above 0",
                   collapse = ", "),
            call. = FALSE)
  }
  result
}
