# The noisy sphere beside the peers: sum(x^2) plus normal noise of sd 0.01,
# 10 genes in [-5, 5], 25,000 fitness calls, seeds 1-10. Each optimiser's
# answer is judged by its true value (the sphere without noise) and by how
# far the value it reports is from that. tavelo with `noisy = TRUE` and
# with its defaults; RcppDE and DEoptim (population 50, as many
# generations as the budget pays for); cmaes (`cma_es()` with its default
# population, as many iterations as the budget pays for). None of the peers
# handles noise. Run from the repository's folder after `make install`, with
# the peers installed:
#
#   R_LIBS=.build/lib Rscript bench/quality/noisy.R
#
# TAVELO_NOISY_SEEDS (10) seeds. Writes bench/results/noisy.tsv and
# noisy_session.txt.
suppressPackageStartupMessages(library(tavelo))
source("bench/common.R")
for (peer in c("RcppDE", "DEoptim", "cmaes")) {
  if (!requireNamespace(peer, quietly = TRUE)) stop("bench/quality/noisy.R needs ", peer)
}
seeds <- seq_len(as.integer(environment_value("TAVELO_NOISY_SEEDS", "10")))
out_file <- environment_value("TAVELO_NOISY_OUT", "bench/results/noisy.tsv")
genes <- 10
budget <- 25000
lower <- rep(-5, genes)
upper <- rep(5, genes)
sphere <- function(x) sum(x^2)
noisy_sphere <- function(x) sum(x^2) + stats::rnorm(1, sd = 0.01)

# A fitness that counts its calls, so that every answer is checked to have
# kept the budget.
counted <- function(fitness) {
  calls <- 0
  list(fitness = function(x) {
    calls <<- calls + 1
    fitness(x)
  }, calls = function() calls)
}

optimisers <- list(
  tavelo_noisy = function(f) {
    result <- forecasting_ga(f, lower, upper, max_calls = budget, noisy = TRUE)
    list(solution = result$solution, reported = result$fitness)
  },
  tavelo_default = function(f) {
    result <- forecasting_ga(f, lower, upper, max_calls = budget)
    list(solution = result$solution, reported = result$fitness)
  },
  RcppDE = function(f) {
    result <- RcppDE::DEoptim(f, lower, upper,
                              RcppDE::DEoptim.control(NP = 50, itermax = budget / 50 - 1,
                                                      trace = FALSE))
    list(solution = result$optim$bestmem, reported = result$optim$bestval)
  },
  DEoptim = function(f) {
    result <- DEoptim::DEoptim(f, lower, upper,
                               DEoptim::DEoptim.control(NP = 50, itermax = budget / 50 - 1,
                                                        trace = FALSE))
    list(solution = result$optim$bestmem, reported = result$optim$bestval)
  },
  cmaes = function(f) {
    lambda <- 4 + floor(3 * log(genes))
    result <- cmaes::cma_es(stats::runif(genes, -5, 5), f, lower = lower, upper = upper,
                            control = list(maxit = floor(budget / lambda)))
    list(solution = result$par, reported = result$value)
  }
)

rows <- list()
for (seed in seeds) {
  for (name in names(optimisers)) {
    counter <- counted(noisy_sphere)
    set.seed(seed)
    answer <- optimisers[[name]](counter$fitness)
    stopifnot(counter$calls() <= budget)
    rows[[length(rows) + 1L]] <- data.frame(
      seed = seed, optimiser = name, calls = counter$calls(),
      true_value = sphere(unname(answer$solution)), reported = unname(answer$reported))
  }
}
table <- do.call(rbind, rows)
utils::write.table(table, out_file, sep = "\t", quote = FALSE, row.names = FALSE)
summary_table <- do.call(rbind, lapply(split(table, table$optimiser), function(t) {
  data.frame(optimiser = t$optimiser[1], median_true = stats::median(t$true_value),
             worst_true = max(t$true_value),
             median_reported_error = stats::median(abs(t$reported - t$true_value)),
             median_calls = stats::median(t$calls))
}))
summary_table <- summary_table[match(names(optimisers), summary_table$optimiser), ]
print(summary_table, digits = 3, row.names = FALSE)
writeLines(capture.output(print(summary_table, digits = 3, row.names = FALSE), sessionInfo()),
           sub("[.]tsv$", "_session.txt", out_file))
