# The local refinement that ends a run: a bounded quasi-Newton search
# (stats::optim() with L-BFGS-B, gradients by finite differences that stay
# within the bounds) from the best chromosome. The genetic algorithm finds the
# basin; this reaches the bottom of it to full precision, which the blend and
# the uniform mutation cannot.
#
# `evaluate` scores one point and returns one number. The search stops when
# L-BFGS-B converges, when `budget` fitness calls are spent, or at the first
# value that is not finite (L-BFGS-B cannot go on from there); the best point
# seen is kept in every case, so the result is never worse than the start.
refine_solution <- function(evaluate, start, start_fitness, lower, upper, budget) {
  state <- new.env(parent = emptyenv())
  state$calls <- 0
  state$solution <- start
  state$fitness <- start_fitness
  if (budget < 1 || !is.finite(start_fitness)) return(as.list(state))
  objective <- function(x) {
    if (state$calls >= budget) stop_refinement("budget")
    state$calls <- state$calls + 1
    value <- evaluate(x)
    if (!is.finite(value)) stop_refinement("not finite")
    if (value < state$fitness) {
      state$fitness <- value
      state$solution <- x
    }
    value
  }
  range <- upper - lower
  scale <- ifelse(range > 0, range, 1)
  tryCatch(
    stats::optim(start, objective, method = "L-BFGS-B", lower = lower, upper = upper,
                 control = list(parscale = scale, ndeps = rep(1e-6, length(start)),
                                maxit = 1e6, factr = 10, pgtol = 0)),
    tavelo_refinement_end = function(condition) NULL
  )
  as.list(state)
}

stop_refinement <- function(why) {
  stop(structure(class = c("tavelo_refinement_end", "condition"),
                 list(message = why, call = NULL)))
}
