# The training set the defaults are chosen on: the 24 noiseless BBOB
# functions (COCO's own code, through the smoof package) at 2, 3, 10 and 40
# genes, each seed on its own instance above 10, so that no run sees the
# rotations and optima of another. The test set the choice is then reported
# on is bench/quality/heldout.R's, fixed before this study and disjoint from it.
#
# Besides the peers, other settings of tavelo can be run as candidates, each
# shown beside the defaults and left out of the ranks:
#
#   R_LIBS=.build/lib Rscript bench/quality/training.R
#   TAVELO_TRAINING_CANDIDATES='list(growth3 = list(.patch = quote(...)))' ...
#
# A candidate is a list of forecasting_ga() settings; `.options` are set and
# `.patch` (an expression) is evaluated in the package's namespace before
# the run, for rules that are not arguments.
#
# Settings (environment): TAVELO_TRAINING_SEEDS (an R expression, 1:3),
# TAVELO_TRAINING_BUDGETS (5000,25000), TAVELO_TRAINING_DIMENSIONS
# (2,3,10,40), TAVELO_TRAINING_FUNCTIONS (an R expression, 1:24),
# TAVELO_TRAINING_OPTIMISERS (all installed), TAVELO_TRAINING_CANDIDATES
# (none), TAVELO_TRAINING_CORES (cores - 1), TAVELO_TRAINING_OUT
# (bench/results/training.tsv), TAVELO_TRAINING_WITH (results files of
# earlier runs, comma-separated, reported together with this one: the
# peers' runs, say, which candidates do not change).
suppressPackageStartupMessages({
  library(tavelo)
  library(parallel)
})
if (!requireNamespace("smoof", quietly = TRUE)) {
  stop("bench/quality/training.R needs the smoof package: install.packages(\"smoof\")",
       call. = FALSE)
}
source("bench/common.R")
source("bench/quality/quality_report.R")
seeds <- eval(parse(text = environment_value("TAVELO_TRAINING_SEEDS", "1:3")))
budgets <- as.numeric(strsplit(environment_value("TAVELO_TRAINING_BUDGETS", "5000,25000"),
                               ",")[[1]])
dimensions <- as.integer(strsplit(environment_value("TAVELO_TRAINING_DIMENSIONS", "2,3,10,40"),
                                  ",")[[1]])
functions <- eval(parse(text = environment_value("TAVELO_TRAINING_FUNCTIONS", "1:24")))
cores <- as.integer(environment_value("TAVELO_TRAINING_CORES", max(1, detectCores() - 1)))
out_file <- environment_value("TAVELO_TRAINING_OUT", "bench/results/training.tsv")
candidates <- eval(parse(text = environment_value("TAVELO_TRAINING_CANDIDATES", "list()")))

# A problem is made per run, so its instance can follow the seed.
bbob <- function(fid) {
  function(n, seed) {
    fn <- smoof::makeBBOBFunction(n, fid, 10L + seed)
    list(fn = function(x) fn(x), lower = rep(-5, n), upper = rep(5, n),
         minimum = smoof::getGlobalOptimum(fn)$value)
  }
}
problems <- stats::setNames(lapply(functions, bbob), sprintf("f%02d", functions))

candidate_runner <- function(settings) {
  patch <- settings$.patch
  settings$.patch <- NULL
  run <- tavelo_runner(settings)
  function(f, lower, upper, budget) {
    if (!is.null(patch)) eval(patch, asNamespace("tavelo"))
    run(f, lower, upper, budget)
  }
}
if (length(candidates) > 0) names(candidates) <- paste0("tavelo_", names(candidates))
optimisers <- c(list(tavelo = tavelo_runner(list())), installed_peers(),
                lapply(candidates, candidate_runner))
only <- environment_value("TAVELO_TRAINING_OPTIMISERS", "")
if (nzchar(only)) optimisers <- optimisers[intersect(strsplit(only, ",")[[1]], names(optimisers))]

tasks <- expand.grid(seed = seeds, optimiser = names(optimisers), budget = budgets,
                     dimension = dimensions, problem = names(problems),
                     stringsAsFactors = FALSE)
set.seed(1)
tasks <- tasks[sample(nrow(tasks)), ]
cat(nrow(tasks), "runs on", cores, "cores\n")
# run_task() makes a problem from its dimension alone; here the instance
# follows the seed, so each task gets a problem list of its own.
run_training_task <- function(task) {
  one <- list(function(n) problems[[task$problem]](n, task$seed))
  names(one) <- task$problem
  run_task(task, one, optimisers)
}
results <- do.call(rbind, mclapply(split(tasks, seq_len(nrow(tasks))), run_training_task,
                                   mc.cores = cores, mc.preschedule = FALSE))
results <- with_earlier_results(results, environment_value("TAVELO_TRAINING_WITH", ""))
dir.create(dirname(out_file), showWarnings = FALSE, recursive = TRUE)
write.table(results, out_file, sep = "\t", quote = FALSE, row.names = FALSE)
write_session(out_file)

results$error <- ifelse(results$error < 1e-8, 0, results$error)
aside <- intersect(names(candidates), unique(results$optimiser))
if (length(unique(setdiff(results$optimiser, aside))) > 1) {
  report <- quality_report(results, aside = aside)
  if ("tavelo" %in% report$cells$optimiser && length(budgets) > 1) {
    report_no_gain(report$cells)
    report_worst_cells(report$cells)
  }
} else {
  cells <- aggregate(error ~ problem + dimension + budget + optimiser, results, stats::median)
  cells$error <- signif(pmax(cells$error, 0), 3)
  if ("tavelo" %in% cells$optimiser) for (setting in aside) before_and_after(cells, setting)
}
