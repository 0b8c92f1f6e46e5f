# A whole default run with a cheap fitness, refinement included, beside
# RcppDE with its defaults and the same budget: microseconds of each
# optimiser's own work per fitness call (the fitness, sum(x^2), costs about
# a microsecond). Before timing, each case checks that both spend the budget
# they were given and that tavelo's answer is the best value its calls saw.
# Run from the repository's folder after `make install`:
#
#   R_LIBS=.build/lib Rscript bench/speed/whole_run.R
#
# Settings: TAVELO_WHOLE_REPETITIONS (interleaved repetitions, 5),
# TAVELO_WHOLE_OUT (bench/results/whole_run.tsv).
suppressPackageStartupMessages(library(tavelo))
source("bench/common.R")
if (!requireNamespace("RcppDE", quietly = TRUE)) stop("bench/speed/whole_run.R needs RcppDE")
repetitions <- as.integer(environment_value("TAVELO_WHOLE_REPETITIONS", "5"))
out <- environment_value("TAVELO_WHOLE_OUT", "bench/results/whole_run.tsv")

cases <- data.frame(genes = c(10, 50, 200), budget = c(20000, 20000, 40000))
sphere <- function(x) sum(x^2)

runners <- list(
  tavelo = function(f, lower, upper, budget) {
    forecasting_ga(f, lower, upper, max_calls = budget, progress = FALSE)
  },
  tavelo_lbfgsb = function(f, lower, upper, budget) {
    withr::with_options(list(tavelo.local_solver = "lbfgsb"),
                        forecasting_ga(f, lower, upper, max_calls = budget, progress = FALSE))
  },
  RcppDE = function(f, lower, upper, budget) {
    RcppDE::DEoptim(f, lower, upper, RcppDE::DEoptim.control(itermax = budget / 50 - 1,
                                                            trace = FALSE))
  }
)

timed_run <- function(name, case) {
  lower <- rep(-5, case$genes)
  upper <- rep(5, case$genes)
  counting <- counting_fitness(sphere, lower, upper, case$budget)
  set.seed(1)
  started <- proc.time()[["elapsed"]]
  result <- tryCatch(runners[[name]](counting$fitness, lower, upper, case$budget),
                     budget_spent = function(condition) NULL)
  seconds <- proc.time()[["elapsed"]] - started
  if (counting$count$calls != case$budget) {
    stop(name, " at ", case$genes, " genes made ", counting$count$calls, " calls, not ",
         case$budget)
  }
  if (inherits(result, "forecasting_ga") && result$fitness != counting$count$best) {
    stop(name, " at ", case$genes, " genes returned a value its calls did not see")
  }
  seconds
}

rows <- list()
for (i in seq_len(nrow(cases))) {
  case <- cases[i, ]
  # The fitness alone, to take out of every optimiser's time.
  x <- rep(0.5, case$genes)
  fitness_seconds <- system.time(for (k in seq_len(case$budget)) sphere(x))[["elapsed"]]
  for (name in names(runners)) timed_run(name, case)
  times <- sapply(seq_len(repetitions), function(r) {
    vapply(names(runners), function(name) timed_run(name, case), numeric(1))
  })
  medians <- apply(times, 1, stats::median)
  per_call <- (medians - fitness_seconds) / case$budget * 1e6
  rows[[i]] <- data.frame(genes = case$genes, budget = case$budget,
                          optimiser = names(runners), us_per_call = round(per_call, 1),
                          ratio_to_RcppDE = round(per_call / per_call[["RcppDE"]], 2))
}
results <- do.call(rbind, rows)
write.table(results, out, sep = "\t", quote = FALSE, row.names = FALSE)
write_session(out)
print(results, row.names = FALSE)
