# Instruction counts (valgrind's callgrind) of the per-chromosome path and of
# whole-population scoring against their limits, on the cases of bench.R
# and bench_batch.R. Counts are repeatable where the clock is not: each
# figure is one process running `generations` generations minus the same
# process running 0, so R's start-up and the set-up cancel out. R starts with
# a heap large enough that no garbage collection runs during a case: when a
# collection falls would otherwise swing a case's count by a fifth. Run from
# the repository's folder:
#
#   R_LIBS=.build/lib Rscript bench/speed/instructions.R      # writes bench/results/instructions.tsv
#
# TAVELO_INSTRUCTIONS_GENERATIONS sets the generations per case (500),
# TAVELO_INSTRUCTIONS_CORES how many processes run at once (2; the counts do
# not depend on it).
arguments <- commandArgs(trailingOnly = TRUE)

rastrigin <- function(x) 10 * length(x) + sum(x^2 - 10 * cos(2 * pi * x))
rosenbrock <- function(x) sum(100 * (x[-1] - x[-length(x)]^2)^2 + (1 - x[-length(x)])^2)
trivial <- function(x) x[1]
rastrigin_rows <- function(m) 10 * ncol(m) + rowSums(m^2 - 10 * cos(2 * pi * m))
functions <- list(rastrigin = rastrigin, rosenbrock = rosenbrock, trivial = trivial)
bounds <- list(rastrigin = 5.12, rosenbrock = 2.048, trivial = 1)
crossover_prob <- 0.8
mutation_prob <- 0.05
elitism <- 2L
identity_forecast <- function(genes, ancestry, parameter, probability, five) genes

# Child mode: set up one case, then run it under the instrumentation.
if (length(arguments) > 0 && arguments[1] == "--one") {
  suppressPackageStartupMessages(library(tavelo))
  source("bench/speed/limits.R")
  door <- arguments[2]
  name <- arguments[3]
  L <- as.integer(arguments[4])
  P <- as.integer(arguments[5])
  generations <- as.integer(arguments[6])
  measured <- as.integer(arguments[7])
  f <- functions[[name]]
  b <- bounds[[name]]
  rows <- integer(0)
  recorder <- function(genes, ancestry, ...) {
    rows[length(rows) + 1L] <<- nrow(ancestry)
    genes
  }
  set.seed(11)
  .Call("tavelo_forecasting_ga", f, L, rep(b, L), rep(-b, L), crossover_prob, mutation_prob,
        0.5, elitism, P, generations, 1L, recorder, PACKAGE = "tavelo")
  table <- matrix(seq(-b, b, length.out = L * P), L, P)
  draws <- draws_per_generation(P, L, elitism, crossover_prob, mutation_prob)
  all_rows <- rows
  run <- switch(door,
    native = function() .Call("tavelo_forecasting_ga", f, L, rep(b, L), rep(-b, L),
                              crossover_prob, mutation_prob, 0.5, elitism, P, measured, 1L,
                              identity_forecast, PACKAGE = "tavelo"),
    interface = function() forecasting_ga(f, rep(-b, L), rep(b, L), forecast = identity_forecast,
                                          population_size = P, generations = measured,
                                          elitism = elitism, crossover_prob = crossover_prob,
                                          mutation_prob = mutation_prob, refine = FALSE),
    limit = function() limitLoop(f, identity_forecast, P, L, table, all_rows[seq_len(measured)],
                                 draws),
    batch = function() forecasting_ga(rastrigin_rows, rep(-b, L), rep(b, L),
                                      forecast = identity_forecast, population_size = P,
                                      generations = measured, elitism = elitism,
                                      crossover_prob = crossover_prob,
                                      mutation_prob = mutation_prob, refine = FALSE,
                                      vectorized = TRUE),
    batch_limit = function() batchLimitLoop(rastrigin_rows, identity_forecast, t(table),
                                            all_rows[seq_len(measured)], draws))
  # Everything the run calls is compiled and warm before the measured run:
  # a first run of one generation (the same in both processes of a case).
  measured_generations <- measured
  measured <- 1L
  set.seed(1)
  invisible(run())
  measured <- measured_generations
  set.seed(2)
  invisible(run())
  quit(save = "no")
}

instructions <- function(door, name, L, P, generations, measured) {
  out <- tempfile(fileext = ".callgrind")
  on.exit(unlink(out))
  r <- file.path(R.home("bin"), "R")
  tool <- sprintf("valgrind --tool=callgrind --callgrind-out-file=%s", out)
  status <- system2(r, c("-d", shQuote(tool), "--vanilla", "--slave", "--min-nsize=20M",
                         "--min-vsize=2000M", "-f", "bench/speed/instructions.R",
                         "--args", "--one", door, name, L, P, generations, measured),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0 || !file.exists(out)) stop("callgrind run failed: ", door, " ", name)
  totals <- grep("^(summary|totals):", readLines(out), value = TRUE)
  as.numeric(sub("^[a-z]+: *", "", totals[1]))
}

source("bench/common.R")
generations <- as.integer(Sys.getenv("TAVELO_INSTRUCTIONS_GENERATIONS", "500"))
cores <- as.integer(Sys.getenv("TAVELO_INSTRUCTIONS_CORES", "2"))
cases <- expand.grid(fitness = names(functions), dimension = c(10L, 50L),
                     population = c(50L, 200L), stringsAsFactors = FALSE)
batch_cases <- expand.grid(fitness = "rastrigin", dimension = c(10L, 50L),
                           population = c(50L, 200L), stringsAsFactors = FALSE)
# One job per door, case and length; all of them run before any is read.
jobs <- rbind(
  merge(cases, data.frame(door = c("native", "interface", "limit"))),
  merge(batch_cases, data.frame(door = c("batch", "batch_limit")))
)
jobs <- merge(jobs, data.frame(measured = c(generations, 0L)))
counts <- unlist(parallel::mclapply(seq_len(nrow(jobs)), function(j) {
  job <- jobs[j, ]
  instructions(job$door, job$fitness, job$dimension, job$population, generations, job$measured)
}, mc.cores = cores, mc.preschedule = FALSE))
jobs$instructions <- counts
per_generation <- function(door, fitness, L, P) {
  pick <- function(m) jobs$instructions[jobs$door == door & jobs$fitness == fitness &
                                          jobs$dimension == L & jobs$population == P &
                                          jobs$measured == m]
  (pick(generations) - pick(0L)) / generations
}

rows <- list()
for (i in seq_len(nrow(cases))) {
  case <- cases[i, ]
  limit <- per_generation("limit", case$fitness, case$dimension, case$population)
  native <- per_generation("native", case$fitness, case$dimension, case$population)
  interface <- per_generation("interface", case$fitness, case$dimension, case$population)
  rows[[i]] <- data.frame(case, generations = generations,
                          native_per_generation = native, interface_per_generation = interface,
                          limit_per_generation = limit, native_over_limit = native / limit,
                          interface_over_limit = interface / limit)
}
batch_rows <- list()
for (i in seq_len(nrow(batch_cases))) {
  case <- batch_cases[i, ]
  batch <- per_generation("batch", case$fitness, case$dimension, case$population)
  limit <- per_generation("batch_limit", case$fitness, case$dimension, case$population)
  batch_rows[[i]] <- data.frame(case, generations = generations, batch_per_generation = batch,
                                limit_per_generation = limit, batch_over_limit = batch / limit)
}
results <- do.call(rbind, rows)
batch_results <- do.call(rbind, batch_rows)
utils::write.table(results, "bench/results/instructions.tsv", sep = "\t", quote = FALSE,
                   row.names = FALSE)
write_session("bench/results/instructions.tsv")
utils::write.table(batch_results, "bench/results/instructions_batch.tsv", sep = "\t",
                   quote = FALSE, row.names = FALSE)
cat("Per-chromosome scoring, instructions per generation and ratio to the limit:\n")
print(format(results, digits = 3), row.names = FALSE)
cat("\nWhole-population scoring (Rastrigin over the rows), instructions per generation:\n")
print(format(batch_results, digits = 3), row.names = FALSE)
