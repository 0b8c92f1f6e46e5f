# What keeping a run as state costs. Three figures, each checked before it
# is timed:
#   1. checkpoint_every = 1 at population 200 and 50 genes: the time a
#      generation takes with and without a checkpoint written after it, and
#      that cost as a share of a run whose fitness takes 1 ms a call (the
#      fitness time added from the calls the run made, not slept);
#   2. an ask/tell loop against forecasting_ga() on the same run with a
#      trivial fitness: time per generation (the runs are checked equal
#      first);
#   3. what the state kept in a result adds: the end-of-run state's size,
#      and a result's size written to a file at 20,000 and 500,000 calls
#      beside its population and history alone;
#   4. how an ask/tell round's time grows over 1,500 rounds.
# Run from the repository's folder after `make install`:
#
#   R_LIBS=.build/lib Rscript bench/speed/run_state.R
#
# TAVELO_STATE_REPETITIONS (5) interleaved repetitions, medians reported.
# Writes bench/results/run_state.tsv and run_state_session.txt.
suppressPackageStartupMessages(library(tavelo))
source("bench/common.R")
repetitions <- as.integer(environment_value("TAVELO_STATE_REPETITIONS", "5"))
out_file <- environment_value("TAVELO_STATE_OUT", "bench/results/run_state.tsv")

sphere <- function(x) sum(x^2)
elapsed <- function(expression) {
  started <- proc.time()[["elapsed"]]
  force(expression)
  proc.time()[["elapsed"]] - started
}
rows <- list()
add_row <- function(...) rows[[length(rows) + 1L]] <<- data.frame(...)

# 1. Checkpoints.
genes <- 50
population <- 200
generations <- 40
checkpoint <- tempfile(fileext = ".rds")
plain_run <- function() {
  set.seed(1)
  forecasting_ga(sphere, rep(-1, genes), rep(1, genes), population_size = population,
                 generations = generations, refine = FALSE)
}
saved_run <- function() {
  set.seed(1)
  forecasting_ga(sphere, rep(-1, genes), rep(1, genes), population_size = population,
                 generations = generations, refine = FALSE, checkpoint = checkpoint,
                 checkpoint_every = 1)
}
reference <- plain_run()
stopifnot(identical(reference$population, saved_run()$population))
times <- replicate(repetitions, c(plain = elapsed(plain_run()), saved = elapsed(saved_run())))
per_generation <- apply(times, 1, median) / generations
checkpoint_cost <- per_generation[["saved"]] - per_generation[["plain"]]
calls_per_generation <- reference$fitness_calls / (generations + 1)
one_ms_generation <- per_generation[["plain"]] + calls_per_generation * 1e-3
add_row(figure = "checkpoint_every = 1, population 200, 50 genes",
        plain_ms_per_generation = 1e3 * per_generation[["plain"]],
        with_state_ms_per_generation = 1e3 * per_generation[["saved"]],
        cost_ms_per_generation = 1e3 * checkpoint_cost,
        share_of_1ms_fitness_run = checkpoint_cost / (one_ms_generation + checkpoint_cost),
        file_mb = file.size(checkpoint) / 1e6, core_mb = NA_real_)

# 2. Ask and tell.
ask_tell <- function(P, G) {
  opt <- forecasting_optimizer(rep(-1, 10), rep(1, 10), population_size = P, generations = G,
                               refine = FALSE, seed = 3)
  repeat {
    points <- ask(opt)
    if (nrow(points) == 0) break
    opt <- tell(opt, apply(points, 1, sphere))
  }
  finish(opt)
}
direct <- function(P, G) {
  set.seed(3)
  forecasting_ga(sphere, rep(-1, 10), rep(1, 10), population_size = P, generations = G,
                 refine = FALSE)
}
for (P in c(30, 200)) {
  G <- 100
  stopifnot(identical(ask_tell(P, G)$population, direct(P, G)$population))
  times <- replicate(repetitions, c(direct = elapsed(direct(P, G)),
                                    ask_tell = elapsed(ask_tell(P, G))))
  medians <- apply(times, 1, median) / G
  add_row(figure = sprintf("ask/tell, population %d, 10 genes, trivial fitness", P),
          plain_ms_per_generation = 1e3 * medians[["direct"]],
          with_state_ms_per_generation = 1e3 * medians[["ask_tell"]],
          cost_ms_per_generation = 1e3 * (medians[["ask_tell"]] - medians[["direct"]]),
          share_of_1ms_fitness_run = (medians[["ask_tell"]] - medians[["direct"]]) /
            (medians[["ask_tell"]] + P * 1e-3),
          file_mb = NA_real_, core_mb = NA_real_)
}

# 3. The state a result keeps.
for (G in c(100, 2000)) {
  set.seed(4)
  result <- forecasting_ga(sphere, rep(-1, 10), rep(1, 10), generations = G, refine = FALSE)
  add_row(figure = sprintf("state kept in a result, population 30, 10 genes, %d generations", G),
          plain_ms_per_generation = NA_real_, with_state_ms_per_generation = NA_real_,
          cost_ms_per_generation = NA_real_, share_of_1ms_fitness_run = NA_real_,
          file_mb = as.double(object.size(result$run$search)) / 1e6, core_mb = NA_real_)
}
# A result as saveRDS() writes it, against its population and history
# alone (`core_mb`); the table of scored points is most of the rest.
serialized_mb <- function(x) length(serialize(x, NULL)) / 1e6
for (calls in c(20000, 500000)) {
  set.seed(5)
  result <- forecasting_ga(sphere, rep(-1, 10), rep(1, 10), max_calls = calls)
  stopifnot(result$fitness_calls == calls)
  add_row(figure = sprintf("a result written to a file, 10 genes, %d calls (table %.1f MB)",
                           calls, serialized_mb(result$run$search$known)),
          plain_ms_per_generation = NA_real_, with_state_ms_per_generation = NA_real_,
          cost_ms_per_generation = NA_real_, share_of_1ms_fitness_run = NA_real_,
          file_mb = serialized_mb(result),
          core_mb = serialized_mb(result[c("population", "history")]))
}

# 4. An ask/tell round over a long run: the time of rounds 1-100 and
# 1,401-1,500 (population 30, 10 genes, trivial fitness).
opt <- forecasting_optimizer(rep(-1, 10), rep(1, 10), population_size = 30,
                             generations = 2000, refine = FALSE, seed = 6)
round_times <- numeric(1500)
for (round in seq_along(round_times)) {
  round_times[round] <- elapsed({
    points <- ask(opt)
    opt <- tell(opt, apply(points, 1, sphere))
  })
}
for (rounds in list(1:100, 1401:1500)) {
  add_row(figure = sprintf("ask/tell rounds %d-%d, population 30, 10 genes", min(rounds),
                           max(rounds)),
          plain_ms_per_generation = NA_real_,
          with_state_ms_per_generation = 1e3 * mean(round_times[rounds]),
          cost_ms_per_generation = NA_real_, share_of_1ms_fitness_run = NA_real_,
          file_mb = NA_real_, core_mb = NA_real_)
}

table <- do.call(rbind, rows)
print(table, digits = 3, row.names = FALSE)
utils::write.table(table, out_file, sep = "\t", quote = FALSE, row.names = FALSE)
write_session(out_file)
