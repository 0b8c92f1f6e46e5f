# Whole-population scoring against the peers: Rastrigin written over the rows
# of the population matrix (vectorized = TRUE) against the peers with the
# usual per-vector Rastrigin (scoring on workers: workers.R). Run after
# `make install`:
#
#   R_LIBS=.build/lib Rscript bench/speed/bench_batch.R
#
# TAVELO_BENCH_SECONDS (0.5), TAVELO_BENCH_REPETITIONS (5) and
# TAVELO_BENCH_PEERS as in bench.R.
# Writes bench/results/bench_batch.tsv. Installs nothing; missing peers are skipped.
suppressPackageStartupMessages({
  library(tavelo)
  library(Rcpp)
})

repetitions <- as.integer(Sys.getenv("TAVELO_BENCH_REPETITIONS", "5"))
seconds_per_case <- as.numeric(Sys.getenv("TAVELO_BENCH_SECONDS", "0.5"))

rastrigin <- function(x) 10 * length(x) + sum(x^2 - 10 * cos(2 * pi * x))
rastrigin_rows <- function(m) 10 * ncol(m) + rowSums(m^2 - 10 * cos(2 * pi * m))
b <- 5.12

tavelo_batch <- function(L, P, g, forecast = forecast_identity) {
  forecasting_ga(rastrigin_rows, rep(-b, L), rep(b, L), forecast = forecast,
                 population_size = P, generations = g, vectorized = TRUE,
                 mutation_prob = 0.05, refine = FALSE)$population
}

# The limit of whole-population scoring (bench/speed/limits.R): per generation one
# fitness call with a fresh population matrix (copied from values spread over
# the bounds, as Rastrigin's cost depends on them), one forecast call with a
# vector and a matrix of the shape the run passed, and the expected number of
# uniform draws. Its time is the floor: how far any implementation of the
# same draws could get ahead of a peer.
source("bench/common.R")
source("bench/speed/limits.R")
line_rows <- function(L, P, g) {
  rows <- integer(0)
  recorder <- function(genes, ancestry, parameter, probability, window) {
    rows[length(rows) + 1L] <<- nrow(ancestry)
    genes
  }
  set.seed(11)
  tavelo_batch(L, P, g, forecast = recorder)
  rows
}
peers <- lapply(timed_peer_runners, function(run) function(L, P, g) run(rastrigin, L, b, P, g))
# TAVELO_BENCH_PEERS picks peers as in bench.R (all by default).
chosen <- strsplit(Sys.getenv("TAVELO_BENCH_PEERS", paste(names(peers), collapse = ",")), ",")[[1]]
peers <- peers[intersect(names(peers), chosen)]
installed <- vapply(names(peers), requireNamespace, logical(1), quietly = TRUE)
for (peer in names(peers)[!installed]) cat("skipping", peer, "(not installed)\n")
peers <- peers[installed]
runners <- c(list(tavelo_vectorized = tavelo_batch), peers)

seconds <- function(run) {
  gc(verbose = FALSE)
  system.time(run())[["elapsed"]]
}

rows <- list()
for (L in c(10L, 50L)) {
  for (P in c(50L, 200L)) {
    set.seed(1)
    first <- tavelo_batch(L, P, 20L)
    set.seed(1)
    stopifnot(identical(first, tavelo_batch(L, P, 20L)))
    per_generation <- seconds(function() tavelo_batch(L, P, 20L)) / 20
    g <- max(10L, as.integer(round(seconds_per_case / max(per_generation, 1e-5))))
    rows_of_run <- line_rows(L, P, g)
    genes_of_run <- matrix(seq(-b, b, length.out = L * P)[sample.int(L * P)], P, L)
    runners$limit <- function(L, P, g) {
      # The settings of tavelo_batch(): elitism 2, crossover 0.8, mutation 0.05.
      batchLimitLoop(rastrigin_rows, forecast_identity, genes_of_run, rows_of_run,
                     draws_per_generation(P, L, 2L, 0.8, 0.05))
    }
    times <- setNames(vector("list", length(runners)), names(runners))
    for (repetition in seq_len(repetitions)) {
      for (name in names(runners)) {
        set.seed(repetition)
        times[[name]] <- c(times[[name]], seconds(function() runners[[name]](L, P, g)))
      }
    }
    ms <- 1000 * vapply(times, stats::median, numeric(1)) / g
    fastest_peer <- names(which.min(ms[names(peers)]))
    rows[[length(rows) + 1]] <- data.frame(
      dimension = L, population = P, generations = g,
      tavelo_ms_per_generation = ms[["tavelo_vectorized"]],
      fastest_peer = fastest_peer, peer_ms_per_generation = ms[[fastest_peer]],
      speedup_over_fastest_peer = ms[[fastest_peer]] / ms[["tavelo_vectorized"]],
      limit_ms_per_generation = ms[["limit"]],
      limit_speedup_over_fastest_peer = ms[[fastest_peer]] / ms[["limit"]])
    cat(sprintf("vectorised Rastrigin, %d genes, population %d: done\n", L, P))
  }
}
results <- do.call(rbind, rows)
print(format(results, digits = 3), row.names = FALSE)
utils::write.table(results, "bench/results/bench_batch.tsv", sep = "\t", quote = FALSE,
                   row.names = FALSE)
write_session("bench/results/bench_batch.tsv")
