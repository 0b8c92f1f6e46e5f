# What the solution-quality scripts share: settings from the environment and
# the counting wrapper every optimiser's fitness goes through.

environment_value <- function(name, default) {
  value <- Sys.getenv(name)
  if (nzchar(value)) value else default
}

# The fitness as every optimiser sees it, and what it counts: calls, calls
# outside the box and the best value of the first `budget` calls. At the
# budget it ends the optimiser with a `budget_spent` condition, or, for an
# optimiser that cannot be ended so (`soft`), answers the largest double.
counting_fitness <- function(fn, lower, upper, budget, soft = FALSE) {
  count <- new.env()
  count$calls <- 0
  count$outside <- 0
  count$best <- Inf
  fitness <- function(x) {
    if (count$calls >= budget) {
      if (soft) return(.Machine$double.xmax)
      stop(structure(class = c("budget_spent", "condition"),
                     list(message = "budget spent", call = NULL)))
    }
    count$calls <- count$calls + 1
    if (any(x < lower | x > upper)) count$outside <- count$outside + 1
    value <- fn(x)
    if (is.finite(value) && value < count$best) count$best <- value
    value
  }
  list(fitness = fitness, count = count)
}

# Iteration limits well beyond what a budget allows (not infinite: GA and the
# DE packages allocate per iteration), so that the budget decides.
generations_for <- function(budget, population) ceiling(2 * budget / population) + 10

# The two differential-evolution peers, with their defaults otherwise.
de_peers <- list(
  DEoptim = function(f, lower, upper, budget) {
    DEoptim::DEoptim(f, lower, upper, DEoptim::DEoptim.control(
      itermax = generations_for(budget, 10 * length(lower)), trace = FALSE))
  },
  RcppDE = function(f, lower, upper, budget) {
    RcppDE::DEoptim(f, lower, upper, RcppDE::DEoptim.control(
      itermax = generations_for(budget, 50), trace = FALSE))
  }
)
