# Integer genes against the usual workaround: DEoptim with the integer
# genes rounded inside the fitness (its box widened by a half, as scipy's
# integrality does). Two mixed-integer problems, 10 seeds, 20,000 calls each:
#   * a coupled ellipsoid with 4 integer and 4 real genes (optimum 0 at a
#     known point);
#   * the pressure-vessel design (Sandgren) with the shell and head
#     thicknesses whole multiples of 0.0625 (best known 6059.714335), twice:
#     with its four constraints as a quadratic penalty inside the fitness,
#     for both optimisers, and with them as tavelo's `constraints` (DEoptim
#     with its static penalty, the fitness plus 1e6 times the violation, as
#     in bench/quality/constraints.R).
# Reported: the relative error of each run's best value, the runs within
# 1e-4, and whether every call of tavelo's saw whole numbers (checked, not
# assumed). Run from the repository's folder after `make install`:
#
#   R_LIBS=.build/lib Rscript bench/quality/integer.R
#
# Writes bench/results/integer.tsv and integer_session.txt.
suppressPackageStartupMessages(library(tavelo))
source("bench/common.R")
if (!requireNamespace("DEoptim", quietly = TRUE)) stop("bench/quality/integer.R needs DEoptim")
seeds <- seq_len(as.integer(environment_value("TAVELO_INTEGER_SEEDS", "10")))
budget <- 20000
out_file <- environment_value("TAVELO_INTEGER_OUT", "bench/results/integer.tsv")

ellipsoid_target <- c(3, -2, 7, 0, 0.5, -1.3, 2.2, 0.1)
problems <- list(
  coupled_ellipsoid = list(
    fn = function(p) {
      z <- p - ellipsoid_target
      sum(seq_along(z) * z^2) + 2 * z[1] * z[5] + z[2] * z[6]
    },
    lower = rep(-10, 8), upper = rep(10, 8), integer = 1:4, best = 0),
  pressure_vessel = list(
    fn = function(p) {
      ts <- 0.0625 * p[1]
      th <- 0.0625 * p[2]
      r <- p[3]
      l <- p[4]
      cost <- 0.6224 * ts * r * l + 1.7781 * th * r^2 + 3.1661 * ts^2 * l + 19.84 * ts^2 * r
      g <- c(-ts + 0.0193 * r, -th + 0.00954 * r,
             (-pi * r^2 * l - 4 / 3 * pi * r^3 + 1296000) / 1296000, (l - 240) / 240)
      cost + 1e10 * sum(pmax(g, 0)^2)
    },
    lower = c(1, 1, 10, 10), upper = c(99, 99, 200, 200), integer = 1:2,
    best = 6059.714335)
)

vessel_cost <- function(p) {
  ts <- 0.0625 * p[1]
  th <- 0.0625 * p[2]
  0.6224 * ts * p[3] * p[4] + 1.7781 * th * p[3]^2 + 3.1661 * ts^2 * p[4] + 19.84 * ts^2 * p[3]
}
vessel_constraints <- function(p) {
  c(-0.0625 * p[1] + 0.0193 * p[3], -0.0625 * p[2] + 0.00954 * p[3],
    -pi * p[3]^2 * p[4] - 4 / 3 * pi * p[3]^3 + 1296000, p[4] - 240)
}
problems$pressure_vessel_constraints <- list(
  fn = vessel_cost, constraints = vessel_constraints,
  penalised = function(p) vessel_cost(p) + 1e6 * sum(pmax(vessel_constraints(p), 0)),
  lower = c(1, 1, 10, 10), upper = c(99, 99, 200, 200), integer = 1:2, best = 6059.714335)

relative_error <- function(value, best) (value - best) / max(abs(best), 1)

rows <- list()
for (name in names(problems)) {
  problem <- problems[[name]]
  for (seed in seeds) {
    whole <- TRUE
    checked <- function(p) {
      if (any(p[problem$integer] != round(p[problem$integer]))) whole <<- FALSE
      problem$fn(p)
    }
    set.seed(seed)
    ours <- forecasting_ga(checked, problem$lower, problem$upper, integer = problem$integer,
                           constraints = problem$constraints, max_calls = budget)
    # An answer that breaks the constraints is not a solution.
    if (!is.null(problem$constraints) && !all(problem$constraints(ours$solution) <= 0)) {
      ours$fitness <- Inf
    }
    theirs_fn <- if (is.null(problem$penalised)) problem$fn else problem$penalised
    rounded <- function(p) {
      p[problem$integer] <- round(p[problem$integer])
      theirs_fn(p)
    }
    box_lower <- replace(problem$lower, problem$integer, problem$lower[problem$integer] - 0.5)
    box_upper <- replace(problem$upper, problem$integer, problem$upper[problem$integer] + 0.5)
    set.seed(seed)
    # DEoptim warns that 50 members are few for 8 genes; the population is
    # its default-sized one on purpose.
    theirs <- suppressWarnings(DEoptim::DEoptim(rounded, box_lower, box_upper,
                               DEoptim::DEoptim.control(NP = 50, itermax = budget / 50 - 1,
                                                        trace = FALSE)))
    point <- theirs$optim$bestmem
    point[problem$integer] <- round(point[problem$integer])
    if (!is.null(problem$constraints) && !all(problem$constraints(point) <= 0)) {
      theirs$optim$bestval <- Inf
    } else if (!is.null(problem$constraints)) {
      theirs$optim$bestval <- problem$fn(point)
    }
    rows[[length(rows) + 1L]] <- data.frame(
      problem = name, seed = seed,
      tavelo = relative_error(ours$fitness, problem$best), tavelo_calls = ours$fitness_calls,
      tavelo_whole_numbers = whole,
      DEoptim = relative_error(theirs$optim$bestval, problem$best),
      DEoptim_calls = theirs$optim$nfeval * 50)
  }
}
table <- do.call(rbind, rows)
utils::write.table(table, out_file, sep = "\t", quote = FALSE, row.names = FALSE)
summary_table <- do.call(rbind, lapply(split(table, table$problem), function(t) {
  data.frame(problem = t$problem[1], tavelo_solved = sum(t$tavelo <= 1e-4),
             tavelo_median = median(t$tavelo), DEoptim_solved = sum(t$DEoptim <= 1e-4),
             DEoptim_median = median(t$DEoptim), whole_numbers = all(t$tavelo_whole_numbers))
}))
print(summary_table, digits = 3, row.names = FALSE)
writeLines(capture.output(print(summary_table, digits = 3, row.names = FALSE), sessionInfo()),
           sub("[.]tsv$", "_session.txt", out_file))
