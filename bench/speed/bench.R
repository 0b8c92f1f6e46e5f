# Benchmark of tavelo against the optimisers R users would pick instead and
# against the limit: a C++ loop doing only the work no implementation can
# avoid. Run from the repository's folder after `make install`:
#
#   R_LIBS=.build/lib Rscript bench/speed/bench.R            # the full benchmark
#   TAVELO_BENCH_QUICK=1 R_LIBS=.build/lib Rscript bench/speed/bench.R   # a short check
#
# TAVELO_BENCH_SECONDS sets the time a case's native tavelo run should take
# (1 by default), TAVELO_BENCH_REPETITIONS the interleaved repetitions (5),
# TAVELO_BENCH_PEERS the peers to run (all by default; e.g. "DEoptim,RcppDE").
# Writes bench/results/bench.tsv and prints the tables. Installs nothing: peers
# that are not installed are skipped with a line saying so. Peak memory is
# measured in a fresh R process per optimiser and case (bench.R --peak ...).
suppressPackageStartupMessages({
  library(tavelo)
  library(Rcpp)
})

quick <- nzchar(Sys.getenv("TAVELO_BENCH_QUICK"))
repetitions <- as.integer(Sys.getenv("TAVELO_BENCH_REPETITIONS", if (quick) "3" else "5"))
seconds_per_case <- as.numeric(Sys.getenv("TAVELO_BENCH_SECONDS", if (quick) "0.2" else "1"))
arguments <- commandArgs(trailingOnly = TRUE)

rastrigin <- function(x) 10 * length(x) + sum(x^2 - 10 * cos(2 * pi * x))
rosenbrock <- function(x) sum(100 * (x[-1] - x[-length(x)]^2)^2 + (1 - x[-length(x)])^2)
trivial <- function(x) x[1]
functions <- list(rastrigin = rastrigin, rosenbrock = rosenbrock, trivial = trivial)
bounds <- list(rastrigin = 5.12, rosenbrock = 2.048, trivial = 1)

# Settings shared by the two tavelo doors.
crossover_prob <- 0.8
mutation_prob <- 0.05
elitism <- 2L

# ---- the limit --------------------------------------------------------------
source("bench/common.R")
source("bench/speed/limits.R")

# ---- the optimisers ---------------------------------------------------------
identity_forecast <- function(genes, ancestry, parameter, probability, five) genes

# The rows of the ancestry matrix at each generation of a native run with
# seed 11 (the forecast returns the genes, so recording changes nothing).
# The limit passes matrices of these shapes; they are worked out once per
# case, outside the timed runs.
line_rows_cache <- new.env()
line_rows <- function(f, L, b, P, g) {
  key <- paste(digest_of(f), L, b, P, g)
  if (is.null(line_rows_cache[[key]])) {
    rows <- integer(0)
    recorder <- function(genes, ancestry, parameter, probability, five) {
      rows[length(rows) + 1L] <<- nrow(ancestry)
      genes
    }
    seed <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
    set.seed(11)
    runners$tavelo_native(f, L, b, P, g, forecast = recorder)
    if (!is.null(seed)) assign(".Random.seed", seed, globalenv())
    line_rows_cache[[key]] <- rows
  }
  line_rows_cache[[key]]
}
digest_of <- function(f) paste(deparse(f), collapse = " ")

# Gene values for the limit's fitness calls, spread over the bounds; one
# column per chromosome, made once per shape.
genes_table_cache <- new.env()
genes_table <- function(L, b, P) {
  key <- paste(L, b, P)
  if (is.null(genes_table_cache[[key]])) {
    genes_table_cache[[key]] <- matrix(seq(-b, b, length.out = L * P)[sample.int(L * P)], L, P)
  }
  genes_table_cache[[key]]
}

runners <- list(
  tavelo_native = function(f, L, b, P, g, forecast = identity_forecast) {
    .Call("tavelo_forecasting_ga", f, L, rep(b, L), rep(-b, L), crossover_prob, mutation_prob,
          0.5, elitism, P, g, 1L, forecast, PACKAGE = "tavelo")
  },
  tavelo_r = function(f, L, b, P, g) {
    forecasting_ga(f, rep(-b, L), rep(b, L), forecast = identity_forecast, population_size = P,
                   generations = g, elitism = elitism, crossover_prob = crossover_prob,
                   mutation_prob = mutation_prob, refine = FALSE)$population
  },
  limit = function(f, L, b, P, g) {
    limitLoop(f, identity_forecast, P, L, genes_table(L, b, P), line_rows(f, L, b, P, g),
              draws_per_generation(P, L, elitism, crossover_prob, mutation_prob))
  }
)
peer_runners <- timed_peer_runners
chosen_peers <- strsplit(Sys.getenv("TAVELO_BENCH_PEERS", paste(names(peer_runners), collapse = ",")),
                         ",")[[1]]
for (peer in intersect(names(peer_runners), chosen_peers)) {
  if (requireNamespace(peer, quietly = TRUE)) {
    runners[[peer]] <- peer_runners[[peer]]
  } else {
    cat("skipping", peer, "(not installed)\n")
  }
}
peers <- setdiff(names(runners), c("tavelo_native", "tavelo_r", "limit"))

# ---- measuring --------------------------------------------------------------
status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

# Child mode: one run in this fresh process; prints how far the peak resident
# set grew beyond what the process held before the run, in MiB.
if (length(arguments) > 0 && arguments[1] == "--peak") {
  name <- arguments[2]
  f <- functions[[arguments[3]]]
  b <- bounds[[arguments[3]]]
  sizes <- as.integer(arguments[4:6])
  runners[[name]](f, sizes[1], b, sizes[2], 2L)
  if (name == "limit") {
    line_rows(f, sizes[1], b, sizes[2], sizes[3])
    genes_table(sizes[1], b, sizes[2])
  }
  gc(verbose = FALSE)
  baseline <- status_kb("VmRSS")
  set.seed(1)
  runners[[name]](f, sizes[1], b, sizes[2], sizes[3])
  cat((status_kb("VmHWM") - baseline) / 1024, "\n")
  quit(save = "no")
}

peak_in_fresh_process <- function(name, fitness, L, P, g) {
  output <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                     c("bench/speed/bench.R", "--peak", name, fitness, L, P, g),
                                     stdout = TRUE, stderr = FALSE))
  suppressWarnings(as.numeric(utils::tail(output, 1)))
}

# Seconds of one run, or NA when the optimiser fails (a peer's own error).
timed <- function(run, label = "") {
  gc(verbose = FALSE)
  tryCatch(system.time(run())[["elapsed"]], error = function(e) {
    cat("run failed:", label, "-", conditionMessage(e), "\n")
    NA_real_
  })
}

reproducible <- function(run, seed) {
  set.seed(seed)
  first <- run()
  set.seed(seed)
  identical(first, run())
}

cases <- expand.grid(fitness = names(functions), dimension = c(10L, 50L),
                     population = c(50L, 200L), stringsAsFactors = FALSE)
rows <- list()
for (i in seq_len(nrow(cases))) {
  case <- cases[i, ]
  f <- functions[[case$fitness]]
  L <- case$dimension
  P <- case$population
  b <- bounds[[case$fitness]]
  # Generations such that the native tavelo run takes about the target time.
  probe <- 20L
  per_generation <- timed(function() runners$tavelo_native(f, L, b, P, probe)) / probe
  generations <- max(10L, as.integer(round(seconds_per_case / max(per_generation, 1e-5))))

  for (name in names(runners)) {
    if (name == "limit") next
    ok <- tryCatch(reproducible(function() runners[[name]](f, L, b, P, generations %/% 10 + 1), 1),
                   error = function(e) NA)
    if (!isTRUE(ok)) cat("NOT REPRODUCIBLE (or failed):", name, "on", case$fitness, L, P, "\n")
  }
  line_rows(f, L, b, P, generations)
  genes_table(L, b, P)
  set.seed(11)
  native <- runners$tavelo_native(f, L, b, P, generations)
  set.seed(11)
  through_r <- runners$tavelo_r(f, L, b, P, generations)
  stopifnot(identical(native, through_r))

  measured <- setNames(vector("list", length(runners)), names(runners))
  for (repetition in seq_len(repetitions)) {
    for (name in names(runners)) {
      set.seed(repetition)
      measured[[name]] <- c(measured[[name]],
                            timed(function() runners[[name]](f, L, b, P, generations),
                                  paste(name, case$fitness, L, P)))
    }
  }
  median_seconds <- sapply(measured, stats::median, na.rm = TRUE)
  peak_mb <- sapply(names(runners), peak_in_fresh_process, fitness = case$fitness, L = L,
                    P = P, g = generations)
  calls <- P * (generations + 1)
  for (name in names(runners)) {
    row <- data.frame(
      fitness = case$fitness, dimension = L, population = P, generations = generations,
      optimiser = name,
      ms_per_generation = 1000 * median_seconds[[name]] / generations,
      us_per_fitness_call = 1e6 * median_seconds[[name]] / calls,
      fitness_calls_per_second = calls / median_seconds[[name]],
      ratio_to_limit = median_seconds[[name]] / median_seconds[["limit"]],
      peak_mb = peak_mb[[name]]
    )
    for (peer in peers) {
      row[[paste0("tavelo_over_", peer)]] <- median_seconds[["tavelo_native"]] /
        median_seconds[[peer]]
    }
    rows[[length(rows) + 1]] <- row
  }
  utils::write.table(do.call(rbind, rows), "bench/results/bench.tsv", sep = "\t", quote = FALSE,
                     row.names = FALSE)
  cat(sprintf("case %2d/%d done: %s, %d genes, population %d, %d generations\n", i,
              nrow(cases), case$fitness, L, P, generations))
}
results <- do.call(rbind, rows)
utils::write.table(results, "bench/results/bench.tsv", sep = "\t", quote = FALSE, row.names = FALSE)
write_session("bench/results/bench.tsv")
cat("\nTime, calls and peak memory (peak_mb: growth of the peak resident set in a fresh process):\n")
print(format(results[, c("fitness", "dimension", "population", "generations", "optimiser",
                         "ms_per_generation", "us_per_fitness_call", "fitness_calls_per_second",
                         "ratio_to_limit", "peak_mb")], digits = 3), row.names = FALSE)
cat("\ntavelo's time over each peer's (below 1: tavelo is faster):\n")
print(format(results[results$optimiser == "tavelo_native",
                     c("fitness", "dimension", "population", paste0("tavelo_over_", peers))],
             digits = 3), row.names = FALSE)

# ---- the R layer's bookkeeping -----------------------------------------------
native_rows <- results[results$optimiser == "tavelo_native", ]
r_rows <- results[results$optimiser == "tavelo_r", ]
cat("\nforecasting_ga() over the native entry point (median over cases):",
    format(stats::median(r_rows$ms_per_generation / native_rows$ms_per_generation), digits = 3),
    "\n")

# ---- the overhead target: trivial fitness, population 200, 10 genes, 150 ----
# generations. A run this short takes some 15 ms, near the 1 ms resolution of
# the timer, so each timing covers 10 runs; 21 timings per door, interleaved.
invisible(line_rows(trivial, 10L, 1, 200L, 150L))
invisible(genes_table(10L, 1, 200L))
target_times <- list(tavelo_native = numeric(0), limit = numeric(0))
for (repetition in seq_len(21L)) {
  for (name in names(target_times)) {
    set.seed(repetition)
    target_times[[name]] <- c(target_times[[name]], timed(function() {
      for (run in 1:10) runners[[name]](trivial, 10L, 1, 200L, 150L)
    }) / 10)
  }
}
cat(sprintf(paste0("\noverhead ratio to the limit, trivial fitness, population 200, 10 genes, ",
                   "150 generations: %.3f (medians of 21 interleaved timings of 10 runs: ",
                   "%.2f ms and %.2f ms per run)\n"),
            stats::median(target_times$tavelo_native) / stats::median(target_times$limit),
            1000 * stats::median(target_times$tavelo_native),
            1000 * stats::median(target_times$limit)))

# ---- memory per chromosome and cost of a generation as the line grows --------
# R's own heap (the garbage of the fitness calls) reaches a steady size, so
# the difference between a run of 2000 and one of 1000 generations is what
# the registry keeps for the extra chromosomes.
chromosomes <- function(g) 200 + g * (1 + 2 * (floor((200 - elitism - 1) / 2) + 1))
grown <- (peak_in_fresh_process("tavelo_native", "trivial", 20L, 200L, 2000L) -
          peak_in_fresh_process("tavelo_native", "trivial", 20L, 200L, 1000L)) * 2^20
per_chromosome <- grown / (chromosomes(2000) - chromosomes(1000))
# A chromosome is one piece of the arena, the object (56 bytes) and its
# genes (8 each) rounded up to a multiple of 16 bytes; the registry holds a
# pointer (8).
expected_bytes <- 16 * ceiling((56 + 8 * 20) / 16) + 8
cat(sprintf(paste0("\nmemory held per chromosome by the documented entry point (population ",
                   "200, 20 genes, 1000 vs 2000 generations): %.0f bytes; object (56) and ",
                   "genes (160) in one piece of 224 + registry pointer (8) = %d bytes ",
                   "(ratio %.2f)\n"),
            per_chromosome, expected_bytes, per_chromosome / expected_bytes))

for (generations in c(1000L, 2000L, 4000L)) {
  seconds <- stats::median(replicate(3, system.time(
    runners$tavelo_native(trivial, 10L, 1, 50L, generations))[["elapsed"]]))
  cat(sprintf("trivial fitness, population 50, 10 genes, %d generations: %.4f ms per generation\n",
              generations, 1000 * seconds / generations))
}
