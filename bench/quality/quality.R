# Solution quality: the best value each optimiser finds for a given number of
# fitness calls, on standard test functions of the smoof package (plain ones,
# shifted and rotated BBOB ones, and one whose optimum lies near a bound).
# Every optimiser's fitness goes through one counting wrapper: it records the
# best value of the first `budget` calls, counts calls outside the bounds and
# ends the optimiser (by a condition) at the budget, so all spend the same
# number of calls. Run from the repository's folder after `make install`:
#
#   R_LIBS=.build/lib Rscript bench/quality/quality.R                 # report seeds 11-20
#   TAVELO_QUALITY_SEEDS=1:10 R_LIBS=.build/lib Rscript bench/quality/quality.R
#
# Settings (environment): TAVELO_QUALITY_SEEDS (an R expression, 11:20),
# TAVELO_QUALITY_BUDGETS (20000,100000), TAVELO_QUALITY_DIMENSIONS (10,30),
# TAVELO_QUALITY_OPTIMISERS (all installed ones), TAVELO_QUALITY_FUNCTIONS
# (all), TAVELO_QUALITY_CORES (cores - 1), TAVELO_QUALITY_OUT (a file for the
# raw results, bench/results/quality.tsv). Peers that are not installed are
# skipped with a line saying so. `tavelo_settings` (TAVELO_QUALITY_TAVELO, an
# R expression for a list of forecasting_ga() arguments) lets the same script
# compare settings of tavelo with each other.
suppressPackageStartupMessages({
  library(tavelo)
  library(smoof)
  library(parallel)
})

source("bench/common.R")
seeds <- eval(parse(text = environment_value("TAVELO_QUALITY_SEEDS", "11:20")))
budgets <- as.numeric(strsplit(environment_value("TAVELO_QUALITY_BUDGETS", "20000,100000"), ",")[[1]])
dimensions <- as.integer(strsplit(environment_value("TAVELO_QUALITY_DIMENSIONS", "10,30"), ",")[[1]])
cores <- as.integer(environment_value("TAVELO_QUALITY_CORES", max(1, detectCores() - 1)))
out_file <- environment_value("TAVELO_QUALITY_OUT", "bench/results/quality.tsv")
tavelo_settings <- eval(parse(text = environment_value("TAVELO_QUALITY_TAVELO",
                                                       "list(tavelo = list())")))

# ---- the test functions -------------------------------------------------
# Each: a function of a vector, its bounds and its global minimum.
from_smoof <- function(make) {
  function(n) {
    fn <- make(n)
    list(fn = function(x) fn(x), lower = getLowerBoxConstraints(fn),
         upper = getUpperBoxConstraints(fn), minimum = getGlobalOptimum(fn)$value)
  }
}
bbob <- function(fid) from_smoof(function(n) makeBBOBFunction(dimensions = n, fid = fid, iid = 1))
# Rastrigin moved so that its optimum lies at 95% of the way to the upper
# bound in every coordinate.
near_bound_rastrigin <- function(n) {
  fn <- makeRastriginFunction(n)
  shift <- 0.95 * 5.12
  list(fn = function(x) fn(x - shift), lower = rep(-5.12, n), upper = rep(5.12, n),
       minimum = 0)
}
problems <- list(
  sphere = from_smoof(makeSphereFunction),
  rastrigin = from_smoof(makeRastriginFunction),
  rosenbrock = from_smoof(makeRosenbrockFunction),
  ackley = from_smoof(makeAckleyFunction),
  griewank = from_smoof(makeGriewankFunction),
  schwefel = from_smoof(makeSchwefelFunction),
  bbob_rosenbrock_shifted = bbob(8),
  bbob_ellipsoid_rotated = bbob(10),
  bbob_rastrigin_rotated = bbob(15),
  rastrigin_near_bound = near_bound_rastrigin
)
chosen <- environment_value("TAVELO_QUALITY_FUNCTIONS", "")
if (nzchar(chosen)) problems <- problems[strsplit(chosen, ",")[[1]]]

# ---- the optimisers and one run (bench/common.R) ---------------------------
optimisers <- c(lapply(tavelo_settings, tavelo_runner), installed_peers())
only <- environment_value("TAVELO_QUALITY_OPTIMISERS", "")
if (nzchar(only)) optimisers <- optimisers[intersect(strsplit(only, ",")[[1]], names(optimisers))]
run_one <- function(task) run_task(task, problems, optimisers)

tasks <- expand.grid(seed = seeds, optimiser = names(optimisers), budget = budgets,
                     dimension = dimensions, problem = names(problems),
                     stringsAsFactors = FALSE)
tasks <- tasks[sample(nrow(tasks)), ]
cat(nrow(tasks), "runs on", cores, "cores\n")
results <- do.call(rbind, mclapply(split(tasks, seq_len(nrow(tasks))), run_one,
                                   mc.cores = cores, mc.preschedule = FALSE))
write.table(results, out_file, sep = "\t", quote = FALSE, row.names = FALSE)
write_session(out_file)

# ---- the report -----------------------------------------------------------
source("bench/quality/quality_report.R")
quality_report(results)
