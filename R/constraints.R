# Constraints beyond the box. A constraints function returns a numeric
# vector, the same length every time; the point is feasible when every value
# is at most 0, and its violation is the sum of the values above 0. The
# generations rank by the feasibility rules (natively: a feasible point
# before an infeasible one, infeasible points by their violation, feasible
# ones by fitness), the history, the best point and the restarts follow the
# feasible points, and the refinement moves within the feasible region only.
# The fitness is called at every point, feasible or not.

# The violation of one point, checked: the constraints function must return
# numbers, no NA, and always as many.
violation_function <- function(constraints) {
  force(constraints)
  width <- NULL
  function(x) {
    values <- constraints(x)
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
    sum(pmax(as.double(values), 0))
  }
}

# What the generations call in a search with constraints: the fitness and
# the violation of every point, as the native run takes them (per point two
# numbers; for a matrix of rows every row's fitness, then every row's
# violation).
constrained_objective <- function(objective, violation, whole_population) {
  force(objective)
  if (whole_population) {
    return(function(x) {
      values <- objective(x)
      if (!(is.numeric(values) || is.logical(values)) || is.object(values) ||
          length(values) != nrow(x)) {
        stop_callback("the fitness function returned ", describe_value(values), " for ",
                      nrow(x), " rows; it must return one number per row.")
      }
      c(as.double(values), apply(x, 1, violation))
    })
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

# The refinement of a search with constraints. A constraint that is
# active at the answer puts the answer on the edge of the feasible region,
# where moving only within it stalls the gradient steps; so L-BFGS-B
# minimises the fitness plus a quadratic penalty of the violation, with the
# weight raised a hundredfold from stage to stage, and each stage's end,
# which lies just outside the active constraints, is pulled back along the
# segments to the start and to the best feasible point, to the last point
# of each that is feasible (bisection on the constraints alone); a stage
# that finds nothing better ends the refinement. Only feasible points are
# kept, so the answer is never worse than the start, and never infeasible.
# `evaluate` is the fitness of one point, `violation` the violation; the
# pair of every point scored is remembered, and only calls of the fitness
# count against `budget`.
refine_constrained <- function(evaluate, violation, start, start_fitness, lower, upper, budget,
                               stop_rule = NULL) {
  state <- new.env(parent = emptyenv())
  state$calls <- 0
  state$solution <- start
  state$fitness <- start_fitness
  state$status <- NA_character_
  if (!is.finite(start_fitness) || !any(upper > lower)) return(as.list(state))
  pairs <- new.env(hash = TRUE, parent = emptyenv())
  pairs[[point_key(start)]] <- c(start_fitness, 0)
  scored <- function(x) {
    key <- point_key(x)
    if (!is.null(pair <- pairs[[key]])) return(pair)
    state$calls <- state$calls + 1
    pair <- c(evaluate(x), violation(x))
    pairs[[key]] <- pair
    if (pair[2] == 0 && is.finite(pair[1]) && pair[1] < state$fitness) {
      state$fitness <- pair[1]
      state$solution <- x
    }
    pair
  }
  scale <- max(abs(start_fitness), 1)
  state$status <- "converged"
  for (weight in scale * 10^c(2, 4, 6, 8)) {
    left <- budget - state$calls
    if (left < 1) {
      state$status <- "max_calls"
      break
    }
    penalised <- function(x) {
      pair <- scored(x)
      pair[1] + weight * pair[2]^2
    }
    anchor <- state$solution
    before <- state$fitness
    stage <- refine_solution(penalised, anchor, penalised(anchor), lower, upper, left)
    if (identical(stage$status, "max_calls")) state$status <- "max_calls"
    # The segment back to the start crosses the active constraints close to
    # the stage's end when the start lies well inside; the one back to the
    # best point so far helps when the start lies on the edge itself.
    for (inside in list(start, anchor)) {
      if (state$calls >= budget) break
      scored(pulled_back(inside, stage$solution, violation))
    }
    reason <- if (is.null(stop_rule)) NULL else stop_rule(state$fitness)
    if (!is.null(reason)) {
      state$status <- reason
      break
    }
    if (identical(state$status, "max_calls")) break
    # A heavier weight moves the answer only when the last one did.
    if (!(state$fitness < before)) break
  }
  as.list(state)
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
with_feasibility <- function(result, constraints) {
  values <- as.double(constraints(result$solution))
  result$constraint_values <- values
  result$violation <- sum(pmax(values, 0))
  result$feasible <- result$violation == 0
  if (!result$feasible) {
    warning("no point of the run satisfied the constraints; the solution is the point with ",
            "the smallest violation (", format(result$violation, digits = 3), ")",
            call. = FALSE)
  }
  result
}
