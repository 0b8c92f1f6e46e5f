# Constraints beyond the box: tavelo's feasibility rules against DEoptim
# with a static penalty (the fitness plus 1e6 times the total violation),
# on six classic constrained problems: g06, g08 and g11 of the CEC 2006
# suite (g11's equality within 1e-4, as the suite allows), the
# tension/compression spring, the welded beam and the pressure vessel with
# continuous thicknesses. 10 seeds, 20,000 fitness calls each. A run is
# solved when its answer is feasible and within a relative 1e-4 of the best
# known value; an answer reported feasible is checked against the
# constraints here, not taken from the optimiser. The calls to solve are
# those made until the fitness was first given a solving point, by tavelo's
# refinement (COBYLA) and by the augmented Lagrangian it replaced (option
# tavelo.local_solver = "lbfgsb"); NA when never. Run from the repository's
# folder after `make install`:
#
#   R_LIBS=.build/lib Rscript bench/quality/constraints.R
#
# Writes bench/results/constraints.tsv and constraints_session.txt.
suppressPackageStartupMessages(library(tavelo))
source("bench/common.R")
if (!requireNamespace("DEoptim", quietly = TRUE)) stop("bench/quality/constraints.R needs DEoptim")
seeds <- seq_len(as.integer(environment_value("TAVELO_CONSTRAINT_SEEDS", "10")))
budget <- 20000
out_file <- environment_value("TAVELO_CONSTRAINT_OUT", "bench/results/constraints.tsv")

problems <- list(
  g06 = list(
    fn = function(x) (x[1] - 10)^3 + (x[2] - 20)^3,
    g = function(x) c(-(x[1] - 5)^2 - (x[2] - 5)^2 + 100, (x[1] - 6)^2 + (x[2] - 5)^2 - 82.81),
    lower = c(13, 0), upper = c(100, 100), best = -6961.81387558015),
  g08 = list(
    fn = function(x) -(sin(2 * pi * x[1])^3 * sin(2 * pi * x[2])) / (x[1]^3 * (x[1] + x[2])),
    g = function(x) c(x[1]^2 - x[2] + 1, 1 - x[1] + (x[2] - 4)^2),
    lower = c(0, 0), upper = c(10, 10), best = -0.0958250414180359),
  g11 = list(
    fn = function(x) x[1]^2 + (x[2] - 1)^2,
    g = function(x) abs(x[2] - x[1]^2) - 1e-4,
    lower = c(-1, -1), upper = c(1, 1), best = 0.7499),
  spring = list(
    fn = function(x) (x[3] + 2) * x[2] * x[1]^2,
    g = function(x) c(1 - x[2]^3 * x[3] / (71785 * x[1]^4),
                      (4 * x[2]^2 - x[1] * x[2]) / (12566 * (x[2] * x[1]^3 - x[1]^4)) +
                        1 / (5108 * x[1]^2) - 1,
                      1 - 140.45 * x[1] / (x[2]^2 * x[3]),
                      (x[1] + x[2]) / 1.5 - 1),
    lower = c(0.05, 0.25, 2), upper = c(2, 1.3, 15), best = 0.012665232788),
  welded_beam = list(
    fn = function(x) 1.10471 * x[1]^2 * x[2] + 0.04811 * x[3] * x[4] * (14 + x[2]),
    g = function(x) {
      p <- 6000
      l <- 14
      e <- 30e6
      tau1 <- p / (sqrt(2) * x[1] * x[2])
      m <- p * (l + x[2] / 2)
      r <- sqrt(x[2]^2 / 4 + ((x[1] + x[3]) / 2)^2)
      j <- 2 * (sqrt(2) * x[1] * x[2] * (x[2]^2 / 12 + ((x[1] + x[3]) / 2)^2))
      tau2 <- m * r / j
      tau <- sqrt(tau1^2 + 2 * tau1 * tau2 * x[2] / (2 * r) + tau2^2)
      sigma <- 6 * p * l / (x[4] * x[3]^2)
      delta <- 4 * p * l^3 / (e * x[3]^3 * x[4])
      pc <- 4.013 * e * sqrt(x[3]^2 * x[4]^6 / 36) / l^2 *
        (1 - x[3] / (2 * l) * sqrt(e / (4 * 12e6)))
      c(tau - 13600, sigma - 30000, x[1] - x[4], 0.10471 * x[1]^2 + 0.04811 * x[3] * x[4] *
          (14 + x[2]) - 5, 0.125 - x[1], delta - 0.25, p - pc)
    },
    lower = c(0.1, 0.1, 0.1, 0.1), upper = c(2, 10, 10, 2), best = 1.724852309),
  pressure_vessel = list(
    fn = function(x) 0.6224 * x[1] * x[3] * x[4] + 1.7781 * x[2] * x[3]^2 +
      3.1661 * x[1]^2 * x[4] + 19.84 * x[1]^2 * x[3],
    g = function(x) c(-x[1] + 0.0193 * x[3], -x[2] + 0.00954 * x[3],
                      -pi * x[3]^2 * x[4] - 4 / 3 * pi * x[3]^3 + 1296000, x[4] - 240),
    lower = c(0, 0, 10, 10), upper = c(99, 99, 200, 200), best = 5885.33277361)
)

solved <- function(value, point, problem) {
  value <- unname(value)
  point <- unname(point)
  feasible <- isTRUE(all(problem$g(point) <= 0))
  c(feasible = feasible,
    error = if (feasible) (value - problem$best) / abs(problem$best) else NA_real_)
}

# tavelo with its refinement (COBYLA) and with the augmented Lagrangian on
# L-BFGS-B that it replaced (the solver option "lbfgsb").
tavelo_run <- function(problem, seed, solver) {
  watch <- watched(problem)
  old <- options(tavelo.local_solver = solver)
  on.exit(options(old))
  set.seed(seed)
  result <- suppressWarnings(forecasting_ga(watch$fitness, problem$lower, problem$upper,
                                            constraints = problem$g, max_calls = budget))
  list(result = result, first = watch$first())
}

rows <- list()
for (name in names(problems)) {
  problem <- problems[[name]]
  for (seed in seeds) {
    run <- tavelo_run(problem, seed, "auto")
    lagrangian <- tavelo_run(problem, seed, "lbfgsb")
    ours <- run$result
    mine <- solved(problem$fn(ours$solution), ours$solution, problem)
    before <- solved(problem$fn(lagrangian$result$solution), lagrangian$result$solution,
                     problem)
    penalised <- function(x) problem$fn(x) + 1e6 * sum(pmax(problem$g(x), 0))
    set.seed(seed)
    theirs <- suppressWarnings(DEoptim::DEoptim(
      penalised, problem$lower, problem$upper,
      DEoptim::DEoptim.control(NP = 50, itermax = budget / 50 - 1, trace = FALSE)))
    point <- theirs$optim$bestmem
    other <- solved(problem$fn(point), point, problem)
    rows[[length(rows) + 1L]] <- data.frame(
      problem = name, seed = seed, tavelo_feasible = as.logical(mine[["feasible"]]),
      tavelo_reported_feasible = isTRUE(ours$feasible), tavelo_error = mine[["error"]],
      tavelo_calls = ours$fitness_calls, tavelo_calls_to_solve = run$first,
      lagrangian_error = before[["error"]], lagrangian_calls_to_solve = lagrangian$first,
      DEoptim_feasible = as.logical(other[["feasible"]]),
      DEoptim_error = other[["error"]])
  }
}
table <- do.call(rbind, rows)
utils::write.table(table, out_file, sep = "\t", quote = FALSE, row.names = FALSE)
within <- function(error) !is.na(error) & error <= 1e-4
summary_table <- do.call(rbind, lapply(split(table, table$problem), function(t) {
  data.frame(problem = t$problem[1], tavelo_solved = sum(within(t$tavelo_error)),
             tavelo_median = median(t$tavelo_error), tavelo_infeasible = sum(!t$tavelo_feasible),
             reported_feasible_but_not = sum(t$tavelo_reported_feasible & !t$tavelo_feasible),
             tavelo_median_calls_to_solve = median(t$tavelo_calls_to_solve),
             lagrangian_solved = sum(within(t$lagrangian_error)),
             lagrangian_median_calls_to_solve = median(t$lagrangian_calls_to_solve),
             DEoptim_solved = sum(within(t$DEoptim_error)),
             DEoptim_median = median(t$DEoptim_error),
             DEoptim_infeasible = sum(!t$DEoptim_feasible))
}))
summary_table <- summary_table[match(names(problems), summary_table$problem), ]
print(summary_table, digits = 3, row.names = FALSE)
writeLines(capture.output(print(summary_table, digits = 3, row.names = FALSE), sessionInfo()),
           sub("[.]tsv$", "_session.txt", out_file))
