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

# The refinement's fitness: a point that violates the constraints has no
# value (the refinement counts it as worse than its start), so the
# refinement stays within the feasible region.
feasible_only <- function(evaluate, violation) {
  force(evaluate)
  function(x) {
    if (violation(x) > 0) return(NaN)
    evaluate(x)
  }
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
