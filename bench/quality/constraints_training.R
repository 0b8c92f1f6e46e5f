# The training set of the constrained refinement: problems kept apart from
# constraints.R's six (its test set), on which the refinement is chosen.
# g01, g04, g07, g09, g10 and g24 of the CEC 2006 suite, the speed reducer,
# the three-bar truss (its areas from 1e-3, where its stresses are
# defined) and the cantilever beam; 6 seeds, 20,000 fitness
# calls. Each candidate is a value of option tavelo.local_solver: "auto"
# (COBYLA where points are scored one at a time) and "lbfgsb" (the
# augmented Lagrangian on L-BFGS-B). A run is solved when its answer is
# feasible and within a relative 1e-4 of the best known value; its calls to
# solve are those made until the fitness was first given such a point (NA
# when never). Run from the repository's folder after `make install`:
#
#   R_LIBS=.build/lib Rscript bench/quality/constraints_training.R
#
# TAVELO_CONSTRAINT_SEEDS (6) seeds. Writes
# bench/results/constraints_training.tsv and its _session.txt.
suppressPackageStartupMessages(library(tavelo))
source("bench/common.R")
seeds <- seq_len(as.integer(environment_value("TAVELO_CONSTRAINT_SEEDS", "6")))
budget <- 20000
out_file <- environment_value("TAVELO_CONSTRAINT_OUT", "bench/results/constraints_training.tsv")

problems <- list(
  g01 = list(
    fn = function(x) 5 * sum(x[1:4]) - 5 * sum(x[1:4]^2) - sum(x[5:13]),
    g = function(x) c(2 * x[1] + 2 * x[2] + x[10] + x[11] - 10,
                      2 * x[1] + 2 * x[3] + x[10] + x[12] - 10,
                      2 * x[2] + 2 * x[3] + x[11] + x[12] - 10,
                      -8 * x[1] + x[10], -8 * x[2] + x[11], -8 * x[3] + x[12],
                      -2 * x[4] - x[5] + x[10], -2 * x[6] - x[7] + x[11],
                      -2 * x[8] - x[9] + x[12]),
    lower = rep(0, 13), upper = c(rep(1, 9), 100, 100, 100, 1), best = -15),
  g04 = list(
    fn = function(x) 5.3578547 * x[3]^2 + 0.8356891 * x[1] * x[5] + 37.293239 * x[1] -
      40792.141,
    g = function(x) {
      u <- 85.334407 + 0.0056858 * x[2] * x[5] + 0.0006262 * x[1] * x[4] -
        0.0022053 * x[3] * x[5]
      v <- 80.51249 + 0.0071317 * x[2] * x[5] + 0.0029955 * x[1] * x[2] + 0.0021813 * x[3]^2
      w <- 9.300961 + 0.0047026 * x[3] * x[5] + 0.0012547 * x[1] * x[3] +
        0.0019085 * x[3] * x[4]
      c(u - 92, -u, v - 110, 90 - v, w - 25, 20 - w)
    },
    lower = c(78, 33, 27, 27, 27), upper = c(102, 45, 45, 45, 45), best = -30665.5386717834),
  g07 = list(
    fn = function(x) x[1]^2 + x[2]^2 + x[1] * x[2] - 14 * x[1] - 16 * x[2] + (x[3] - 10)^2 +
      4 * (x[4] - 5)^2 + (x[5] - 3)^2 + 2 * (x[6] - 1)^2 + 5 * x[7]^2 + 7 * (x[8] - 11)^2 +
      2 * (x[9] - 10)^2 + (x[10] - 7)^2 + 45,
    g = function(x) c(-105 + 4 * x[1] + 5 * x[2] - 3 * x[7] + 9 * x[8],
                      10 * x[1] - 8 * x[2] - 17 * x[7] + 2 * x[8],
                      -8 * x[1] + 2 * x[2] + 5 * x[9] - 2 * x[10] - 12,
                      3 * (x[1] - 2)^2 + 4 * (x[2] - 3)^2 + 2 * x[3]^2 - 7 * x[4] - 120,
                      5 * x[1]^2 + 8 * x[2] + (x[3] - 6)^2 - 2 * x[4] - 40,
                      x[1]^2 + 2 * (x[2] - 2)^2 - 2 * x[1] * x[2] + 14 * x[5] - 6 * x[6],
                      0.5 * (x[1] - 8)^2 + 2 * (x[2] - 4)^2 + 3 * x[5]^2 - x[6] - 30,
                      -3 * x[1] + 6 * x[2] + 12 * (x[9] - 8)^2 - 7 * x[10]),
    lower = rep(-10, 10), upper = rep(10, 10), best = 24.3062090681),
  g09 = list(
    fn = function(x) (x[1] - 10)^2 + 5 * (x[2] - 12)^2 + x[3]^4 + 3 * (x[4] - 11)^2 +
      10 * x[5]^6 + 7 * x[6]^2 + x[7]^4 - 4 * x[6] * x[7] - 10 * x[6] - 8 * x[7],
    g = function(x) c(-127 + 2 * x[1]^2 + 3 * x[2]^4 + x[3] + 4 * x[4]^2 + 5 * x[5],
                      -282 + 7 * x[1] + 3 * x[2] + 10 * x[3]^2 + x[4] - x[5],
                      -196 + 23 * x[1] + x[2]^2 + 6 * x[6]^2 - 8 * x[7],
                      4 * x[1]^2 + x[2]^2 - 3 * x[1] * x[2] + 2 * x[3]^2 + 5 * x[6] - 11 * x[7]),
    lower = rep(-10, 7), upper = rep(10, 7), best = 680.630057374402),
  g10 = list(
    fn = function(x) x[1] + x[2] + x[3],
    g = function(x) c(-1 + 0.0025 * (x[4] + x[6]), -1 + 0.0025 * (x[5] + x[7] - x[4]),
                      -1 + 0.01 * (x[8] - x[5]),
                      -x[1] * x[6] + 833.33252 * x[4] + 100 * x[1] - 83333.333,
                      -x[2] * x[7] + 1250 * x[5] + x[2] * x[4] - 1250 * x[4],
                      -x[3] * x[8] + 1250000 + x[3] * x[5] - 2500 * x[5]),
    lower = c(100, 1000, 1000, rep(10, 5)), upper = c(rep(10000, 3), rep(1000, 5)),
    best = 7049.24802052867),
  g24 = list(
    fn = function(x) -x[1] - x[2],
    g = function(x) c(-2 * x[1]^4 + 8 * x[1]^3 - 8 * x[1]^2 + x[2] - 2,
                      -4 * x[1]^4 + 32 * x[1]^3 - 88 * x[1]^2 + 96 * x[1] + x[2] - 36),
    lower = c(0, 0), upper = c(3, 4), best = -5.50801327159536),
  speed_reducer = list(
    fn = function(x) 0.7854 * x[1] * x[2]^2 * (3.3333 * x[3]^2 + 14.9334 * x[3] - 43.0934) -
      1.508 * x[1] * (x[6]^2 + x[7]^2) + 7.4777 * (x[6]^3 + x[7]^3) +
      0.7854 * (x[4] * x[6]^2 + x[5] * x[7]^2),
    g = function(x) c(27 / (x[1] * x[2]^2 * x[3]) - 1, 397.5 / (x[1] * x[2]^2 * x[3]^2) - 1,
                      1.93 * x[4]^3 / (x[2] * x[3] * x[6]^4) - 1,
                      1.93 * x[5]^3 / (x[2] * x[3] * x[7]^4) - 1,
                      sqrt((745 * x[4] / (x[2] * x[3]))^2 + 16.9e6) / (110 * x[6]^3) - 1,
                      sqrt((745 * x[5] / (x[2] * x[3]))^2 + 157.5e6) / (85 * x[7]^3) - 1,
                      x[2] * x[3] / 40 - 1, 5 * x[2] / x[1] - 1, x[1] / (12 * x[2]) - 1,
                      (1.5 * x[6] + 1.9) / x[4] - 1, (1.1 * x[7] + 1.9) / x[5] - 1),
    lower = c(2.6, 0.7, 17, 7.3, 7.8, 2.9, 5), upper = c(3.6, 0.8, 28, 8.3, 8.3, 3.9, 5.5),
    best = 2996.348165),
  three_bar_truss = list(
    fn = function(x) (2 * sqrt(2) * x[1] + x[2]) * 100,
    g = function(x) {
      a <- sqrt(2) * x[1]^2 + 2 * x[1] * x[2]
      c((sqrt(2) * x[1] + x[2]) / a * 2 - 2, x[2] / a * 2 - 2, 1 / (sqrt(2) * x[2] + x[1]) * 2 - 2)
    },
    lower = c(1e-3, 1e-3), upper = c(1, 1), best = 263.8958434),
  cantilever = list(
    fn = function(x) 0.0624 * sum(x),
    g = function(x) 61 / x[1]^3 + 37 / x[2]^3 + 19 / x[3]^3 + 7 / x[4]^3 + 1 / x[5]^3 - 1,
    lower = rep(0.01, 5), upper = rep(100, 5), best = 1.33995636)
)


candidates <- c(cobyla = "auto", lagrangian = "lbfgsb")
rows <- list()
for (name in names(problems)) {
  problem <- problems[[name]]
  for (seed in seeds) {
    for (candidate in names(candidates)) {
      watch <- watched(problem)
      old <- options(tavelo.local_solver = candidates[[candidate]])
      set.seed(seed)
      result <- suppressWarnings(forecasting_ga(watch$fitness, problem$lower, problem$upper,
                                                constraints = problem$g, max_calls = budget))
      options(old)
      feasible <- isTRUE(all(problem$g(result$solution) <= 0))
      rows[[length(rows) + 1L]] <- data.frame(
        problem = name, seed = seed, candidate = candidate, feasible = feasible,
        error = if (feasible) (problem$fn(result$solution) - problem$best) / abs(problem$best)
        else NA_real_,
        calls_to_solve = watch$first())
    }
  }
}
table <- do.call(rbind, rows)
utils::write.table(table, out_file, sep = "\t", quote = FALSE, row.names = FALSE)
within <- function(error) !is.na(error) & error <= 1e-4
summary_table <- do.call(rbind, lapply(split(table, list(table$candidate, table$problem)),
                                       function(t) {
  data.frame(problem = t$problem[1], candidate = t$candidate[1], solved = sum(within(t$error)),
             median_error = median(t$error), infeasible = sum(!t$feasible),
             median_calls_to_solve = median(t$calls_to_solve))
}))
summary_table <- summary_table[order(match(summary_table$problem, names(problems)),
                                     summary_table$candidate), ]
print(summary_table, digits = 3, row.names = FALSE)
writeLines(capture.output(print(summary_table, digits = 3, row.names = FALSE), sessionInfo()),
           sub("[.]tsv$", "_session.txt", out_file))
