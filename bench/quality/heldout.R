# Solution quality on problems no default of tavelo was chosen on: a test
# set fixed in this file before the run it reports (the restart rules come
# from bench/quality/training.R's BBOB functions, the other defaults from
# bench/quality/quality.R's functions and bench/quality/model_fits.R's fits; none of these is
# among them, and nothing was tuned on this set). Plain R functions, so the
# script needs only the peers it compares with. Every optimiser's fitness
# goes through the counting wrapper of bench/common.R (the same budget for
# all, calls outside the bounds counted). Run from the repository's folder
# after `make install`:
#
#   R_LIBS=.build/lib Rscript bench/quality/heldout.R
#
# Settings (environment): TAVELO_HELDOUT_SEEDS (an R expression, 1:5),
# TAVELO_HELDOUT_BUDGETS (5000,25000), TAVELO_HELDOUT_DIMENSIONS (5,20),
# TAVELO_HELDOUT_OPTIMISERS (all installed), TAVELO_HELDOUT_CORES (cores - 1),
# TAVELO_HELDOUT_OUT (bench/results/heldout.tsv), TAVELO_HELDOUT_WITH
# (results files of earlier runs, comma-separated, whose rows for the
# optimisers not run now join this run's: the peers' runs, when only tavelo
# changed).
suppressPackageStartupMessages({
  library(tavelo)
  library(parallel)
})
source("bench/common.R")
source("bench/quality/quality_report.R")
seeds <- eval(parse(text = environment_value("TAVELO_HELDOUT_SEEDS", "1:5")))
budgets <- as.numeric(strsplit(environment_value("TAVELO_HELDOUT_BUDGETS", "5000,25000"), ",")[[1]])
dimensions <- as.integer(strsplit(environment_value("TAVELO_HELDOUT_DIMENSIONS", "5,20"), ",")[[1]])
cores <- as.integer(environment_value("TAVELO_HELDOUT_CORES", max(1, detectCores() - 1)))
out_file <- environment_value("TAVELO_HELDOUT_OUT", "bench/results/heldout.tsv")

# ---- the test set ---------------------------------------------------------
# Each entry is a function of the dimension that gives the fitness, its
# bounds and its global minimum; `fixed` ones (model fits) have their own
# number of parameters and run once per budget.
scalable <- function(fn, lower, upper, minimum = function(n) 0) {
  function(n) list(fn = fn, lower = rep(lower, n), upper = rep(upper, n), minimum = minimum(n))
}
# A fixed rotation per dimension, so rotated problems are the same in every run.
rotation <- function(n) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(1000 + n)
  qr.Q(qr(matrix(stats::rnorm(n * n), n)))
}
conditioned <- function(n) 10^(6 * (seq_len(n) - 1) / max(1, n - 1))
times <- seq(0, 10, by = 0.25)
biexponential_data <- 3 * exp(-1.5 * times) + exp(-0.2 * times)
sine_data <- 2 * sin(1.7 * times + 0.4)

problems <- list(
  levy = scalable(function(x) {
    w <- 1 + (x - 1) / 4
    n <- length(w)
    sin(pi * w[1])^2 + sum((w[-n] - 1)^2 * (1 + 10 * sin(pi * w[-n] + 1)^2)) +
      (w[n] - 1)^2 * (1 + sin(2 * pi * w[n])^2)
  }, -10, 10),
  styblinski_tang = scalable(function(x) sum(x^4 - 16 * x^2 + 5 * x) / 2, -5, 5,
                             function(n) -39.16616570377142 * n),
  zakharov = scalable(function(x) {
    s <- sum(0.5 * seq_along(x) * x)
    sum(x^2) + s^2 + s^4
  }, -5, 10),
  dixon_price = scalable(function(x) {
    (x[1] - 1)^2 + sum(seq_along(x)[-1] * (2 * x[-1]^2 - x[-length(x)])^2)
  }, -10, 10),
  alpine = scalable(function(x) sum(abs(x * sin(x) + 0.1 * x)), -10, 10),
  salomon = scalable(function(x) {
    r <- sqrt(sum(x^2))
    1 - cos(2 * pi * r) + 0.1 * r
  }, -100, 100),
  ellipsoid_shifted = scalable(function(x) sum(conditioned(length(x)) * (x - 1.3)^2), -5, 5),
  bent_cigar_shifted = scalable(function(x) {
    z <- x - 0.7
    z[1]^2 + 1e6 * sum(z[-1]^2)
  }, -5, 5),
  discus_shifted = scalable(function(x) {
    z <- x + 0.9
    1e6 * z[1]^2 + sum(z[-1]^2)
  }, -5, 5),
  rastrigin_rotated = function(n) {
    q <- rotation(n)
    list(fn = function(x) {
      z <- drop(q %*% (x - 0.5))
      10 * n + sum(z^2 - 10 * cos(2 * pi * z))
    }, lower = rep(-5, n), upper = rep(5, n), minimum = 0)
  },
  ellipsoid_rotated = function(n) {
    q <- rotation(n)
    weights <- conditioned(n)
    list(fn = function(x) sum(weights * drop(q %*% (x + 0.3))^2), lower = rep(-5, n),
         upper = rep(5, n), minimum = 0)
  },
  biexponential_fit = structure(function(n) {
    list(fn = function(p) sum((biexponential_data - p[1] * exp(-p[2] * times) -
                                 p[3] * exp(-p[4] * times))^2),
         lower = c(0, 0, 0, 0), upper = c(10, 5, 10, 5), minimum = 0)
  }, fixed = 4L),
  sine_fit = structure(function(n) {
    list(fn = function(p) sum((sine_data - p[1] * sin(p[2] * times + p[3]))^2),
         lower = c(0, 0, 0), upper = c(5, 10, 2 * pi), minimum = 0)
  }, fixed = 3L)
)

optimisers <- c(list(tavelo = tavelo_runner(list())), installed_peers())
only <- environment_value("TAVELO_HELDOUT_OPTIMISERS", "")
if (nzchar(only)) optimisers <- optimisers[intersect(strsplit(only, ",")[[1]], names(optimisers))]

tasks <- do.call(rbind, lapply(names(problems), function(name) {
  fixed <- attr(problems[[name]], "fixed")
  expand.grid(seed = seeds, optimiser = names(optimisers), budget = budgets,
              dimension = if (is.null(fixed)) dimensions else fixed, problem = name,
              stringsAsFactors = FALSE)
}))
set.seed(1)
tasks <- tasks[sample(nrow(tasks)), ]
cat(nrow(tasks), "runs on", cores, "cores\n")
results <- do.call(rbind, mclapply(split(tasks, seq_len(nrow(tasks))), run_task, problems,
                                   optimisers, mc.cores = cores, mc.preschedule = FALSE))
results <- with_earlier_results(results, environment_value("TAVELO_HELDOUT_WITH", ""))
dir.create(dirname(out_file), showWarnings = FALSE, recursive = TRUE)
write.table(results, out_file, sep = "\t", quote = FALSE, row.names = FALSE)
write_session(out_file)

# An error below 1e-8 is a solved cell: differences there are rounding, not
# quality, and would otherwise decide ranks.
results$error <- ifelse(results$error < 1e-8, 0, results$error)
report <- quality_report(results)

report_no_gain(report$cells)
report_worst_cells(report$cells)
