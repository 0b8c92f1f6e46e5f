# Solution quality: the best value each optimiser finds for a given number of
# fitness calls, on standard test functions of the smoof package (plain ones,
# shifted and rotated BBOB ones, and one whose optimum lies near a bound).
# Every optimiser's fitness goes through one counting wrapper: it records the
# best value of the first `budget` calls, counts calls outside the bounds and
# ends the optimiser (by a condition) at the budget, so all spend the same
# number of calls. Run from the repository's folder after `make install`:
#
#   R_LIBS=build/lib Rscript bench/quality.R                 # report seeds 11-20
#   TAVELO_QUALITY_SEEDS=1:10 R_LIBS=build/lib Rscript bench/quality.R
#
# Settings (environment): TAVELO_QUALITY_SEEDS (an R expression, 11:20),
# TAVELO_QUALITY_BUDGETS (20000,100000), TAVELO_QUALITY_DIMENSIONS (10,30),
# TAVELO_QUALITY_OPTIMISERS (all installed ones), TAVELO_QUALITY_FUNCTIONS
# (all), TAVELO_QUALITY_CORES (cores - 1), TAVELO_QUALITY_OUT (a file for the
# raw results, bench/quality_results.tsv). Peers that are not installed are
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
out_file <- environment_value("TAVELO_QUALITY_OUT", "bench/quality_results.tsv")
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

# ---- the optimisers -----------------------------------------------------
# Each runs `f` (the counting wrapper) within the bounds until the wrapper
# ends it at the budget or the optimiser stops by itself. Settings: each
# package's defaults, with iteration limits set well beyond what the budget
# allows (not to infinity: GA and the DE packages allocate per iteration), so
# that the budget decides, and the box enforced where that is an option
# (rgenoud's default lets points leave it). cma_es's step size is set to 0.3
# of the range, as its default of 0.5 ignores the bounds. rgenoud cannot be
# ended by a condition (its C++ code crashes), so after the budget its
# fitness only answers the largest double until its generation limit.
# A setting given as a function is a rule of the number of genes.
tavelo_runner <- function(settings) {
  function(f, lower, upper, budget) {
    if (!is.null(settings$.options)) options(settings$.options)
    settings$.options <- NULL
    settings <- lapply(settings, function(s) if (is.function(s) && !identical(s, forecast_identity)) s(length(lower)) else s)
    do.call(forecasting_ga, c(list(f, lower, upper, max_calls = budget), settings))
  }
}
peers <- list(
  GA = function(f, lower, upper, budget) {
    GA::ga(type = "real-valued", fitness = function(x) -f(x), lower = lower, upper = upper,
           maxiter = generations_for(budget, 50), run = 1e9, monitor = FALSE)
  },
  GA_optim = function(f, lower, upper, budget) {
    GA::ga(type = "real-valued", fitness = function(x) -f(x), lower = lower, upper = upper,
           maxiter = generations_for(budget, 50), run = 1e9, monitor = FALSE, optim = TRUE)
  },
  DEoptim = de_peers$DEoptim,
  RcppDE = de_peers$RcppDE,
  rgenoud = function(f, lower, upper, budget) {
    rgenoud::genoud(f, nvars = length(lower), Domains = cbind(lower, upper),
                    boundary.enforcement = 2, max.generations = generations_for(budget, 1000),
                    wait.generations = 1e6, hard.generation.limit = TRUE, BFGS = FALSE,
                    print.level = 0)
  },
  rgenoud_BFGS = function(f, lower, upper, budget) {
    rgenoud::genoud(f, nvars = length(lower), Domains = cbind(lower, upper),
                    boundary.enforcement = 2, max.generations = generations_for(budget, 1000),
                    wait.generations = 1e6, hard.generation.limit = TRUE, BFGS = TRUE,
                    print.level = 0)
  },
  GenSA = function(f, lower, upper, budget) {
    GenSA::GenSA(fn = f, lower = lower, upper = upper,
                 control = list(max.call = budget, verbose = FALSE))
  },
  cmaes = function(f, lower, upper, budget) {
    start <- lower + stats::runif(length(lower)) * (upper - lower)
    lambda <- 4 + floor(3 * log(length(lower)))
    cmaes::cma_es(start, f, lower = lower, upper = upper,
                  control = list(maxit = generations_for(budget, lambda),
                                 sigma = 0.3 * mean(upper - lower)))
  },
  genalg = function(f, lower, upper, budget) {
    genalg::rbga(stringMin = lower, stringMax = upper, iters = generations_for(budget, 200),
                 evalFunc = f)
  }
)
soft_budget <- c("rgenoud", "rgenoud_BFGS")
packages <- c(GA = "GA", GA_optim = "GA", DEoptim = "DEoptim", RcppDE = "RcppDE",
              rgenoud = "rgenoud", rgenoud_BFGS = "rgenoud", GenSA = "GenSA", cmaes = "cmaes",
              genalg = "genalg")
for (name in names(peers)) {
  if (!requireNamespace(packages[[name]], quietly = TRUE)) {
    cat("skipped", name, ": package", packages[[name]], "is not installed\n")
    peers[[name]] <- NULL
  }
}
optimisers <- c(lapply(tavelo_settings, tavelo_runner), peers)
only <- environment_value("TAVELO_QUALITY_OPTIMISERS", "")
if (nzchar(only)) optimisers <- optimisers[intersect(strsplit(only, ",")[[1]], names(optimisers))]

# ---- one run ----------------------------------------------------------------
run_one <- function(task) {
  problem <- problems[[task$problem]](task$dimension)
  budget <- task$budget
  counting <- counting_fitness(problem$fn, problem$lower, problem$upper, budget,
                               soft = task$optimiser %in% soft_budget)
  counted <- counting$fitness
  count <- counting$count
  set.seed(task$seed)
  failure <- NA_character_
  started <- proc.time()[["elapsed"]]
  returned <- tryCatch({
    result <- optimisers[[task$optimiser]](counted, problem$lower, problem$upper, budget)
    if (inherits(result, "forecasting_ga")) {
      # tavelo returns what it found: it must be in the box and be the best
      # value its calls saw.
      inside <- all(result$solution >= problem$lower & result$solution <= problem$upper)
      if (!inside || result$fitness != count$best) failure <- "returned solution disagrees"
    }
    NA
  }, budget_spent = function(condition) NA,
     error = function(e) { failure <<- conditionMessage(e); NA })
  data.frame(problem = task$problem, dimension = task$dimension, budget = budget,
             optimiser = task$optimiser, seed = task$seed,
             error = count$best - problem$minimum, calls = count$calls,
             outside = count$outside, seconds = proc.time()[["elapsed"]] - started,
             failure = failure, stringsAsFactors = FALSE)
}

tasks <- expand.grid(seed = seeds, optimiser = names(optimisers), budget = budgets,
                     dimension = dimensions, problem = names(problems),
                     stringsAsFactors = FALSE)
tasks <- tasks[sample(nrow(tasks)), ]
cat(nrow(tasks), "runs on", cores, "cores\n")
results <- do.call(rbind, mclapply(split(tasks, seq_len(nrow(tasks))), run_one,
                                   mc.cores = cores, mc.preschedule = FALSE))
write.table(results, out_file, sep = "\t", quote = FALSE, row.names = FALSE)

# ---- the report -----------------------------------------------------------
source("bench/quality_report.R")
quality_report(results)
