# Scoring on workers: the overhead per generation of 2 local workers with a
# trivial fitness (the slope between runs of 50 and 250 generations, less the
# serial run's slope, so the cost of starting a run is left out and shown
# apart), and the speed-up for a fitness of about a millisecond, on
# mirai daemons and on parallel socket clusters. Every configuration is
# first checked to give the serial run's population, then timed.
#
#   R_LIBS=.build/lib Rscript bench/speed/workers.R
#
# TAVELO_BENCH_WORKERS sets the worker counts of the speed-up part
# ("1,2,4,8" by default; counts above the machine's cores are run and
# flagged); TAVELO_BENCH_REPETITIONS the repetitions (median taken, 3).
suppressPackageStartupMessages(library(tavelo))
stopifnot(requireNamespace("mirai", quietly = TRUE))

source("bench/common.R")
repetitions <- as.integer(environment_value("TAVELO_BENCH_REPETITIONS", "3"))
worker_counts <- as.integer(strsplit(environment_value("TAVELO_BENCH_WORKERS", "1,2,4,8"), ",")[[1]])
cores <- parallel::detectCores()

# Workers are started before the timing and reused by every repetition.
# "mirai" are daemons as `cluster = count` starts them (no dispatcher),
# "mirai+dispatcher" daemons as mirai::daemons(count) sets them by default.
with_workers <- function(engine, count, work) {
  if (startsWith(engine, "mirai")) {
    mirai::daemons(count, dispatcher = engine == "mirai+dispatcher", .compute = "bench")
    on.exit(mirai::daemons(0, .compute = "bench"))
    mirai::everywhere(NULL, .min = count, .compute = "bench")[]
    # cluster = "mirai" uses the default profile: point it at these daemons.
    return(mirai::with_daemons("bench", work("mirai")))
  }
  cluster <- parallel::makeCluster(count)
  on.exit(parallel::stopCluster(cluster))
  work(cluster)
}

run_once <- function(fitness, genes, population, generations, cluster) {
  set.seed(7)
  forecasting_ga(fitness, rep(-1, genes), rep(1, genes), population_size = population,
                 generations = generations, refine = FALSE, cluster = cluster)$population
}

median_seconds <- function(f) {
  stats::median(replicate(repetitions, system.time(f())[["elapsed"]]))
}

# Part 1: overhead per generation with 2 workers, trivial fitness.
trivial <- function(x) sum(x^2)
short <- 50
long <- 250
per_generation <- function(genes, population, cluster) {
  t_short <- median_seconds(function() run_once(trivial, genes, population, short, cluster))
  t_long <- median_seconds(function() run_once(trivial, genes, population, long, cluster))
  c(start = t_short - short * (t_long - t_short) / (long - short),
    slope = (t_long - t_short) / (long - short))
}
overhead <- list()
for (genes in c(10L, 50L)) {
  for (population in c(40L, 200L)) {
    serial_population <- run_once(trivial, genes, population, short, NULL)
    serial <- per_generation(genes, population, NULL)
    for (engine in c("mirai", "mirai+dispatcher", "socket")) {
      timing <- with_workers(engine, 2L, function(cluster) {
        stopifnot(identical(run_once(trivial, genes, population, short, cluster),
                            serial_population))
        per_generation(genes, population, cluster)
      })
      overhead[[length(overhead) + 1]] <- data.frame(
        engine = engine, workers = 2L, genes = genes, population = population,
        serial_ms_per_generation = 1000 * serial[["slope"]],
        ms_per_generation = 1000 * timing[["slope"]],
        overhead_ms_per_generation = 1000 * (timing[["slope"]] - serial[["slope"]]),
        run_start_ms = 1000 * timing[["start"]])
      cat(sprintf("overhead: %s, %d genes, population %d: done\n", engine, genes, population))
    }
  }
}
# What `cluster = 2` adds to a run once: starting and stopping its daemons.
start_cost <- median_seconds(function() run_once(trivial, 10L, 40L, 0L, 2L))
cat(sprintf("a run with cluster = 2 and no generations: %.0f ms\n", 1000 * start_cost))
overhead <- do.call(rbind, overhead)
print(format(overhead, digits = 3), row.names = FALSE)

# Part 2: a fitness of about a millisecond, population 200.
slow <- function(x) {
  s <- 0
  for (i in 1:7000) s <- s + sin(i * x[1])
  sum(x^2) + 0 * s
}
fitness_ms <- 1000 * system.time(for (i in 1:200) slow(1:5))[["elapsed"]] / 200
slow_generations <- 4
serial_population <- run_once(slow, 5L, 200L, slow_generations, NULL)
serial <- median_seconds(function() run_once(slow, 5L, 200L, slow_generations, NULL))
# What the machine allows: `count` daemons each making the same 100 calls
# at once, against one daemon making them alone (cores shared with other
# work or hyper-threads give less than `count`).
parallel_ceiling <- function(count) {
  one_batch <- quote(for (i in 1:100) slow(1:5))
  mirai::daemons(count, dispatcher = FALSE, .compute = "ceiling")
  on.exit(mirai::daemons(0, .compute = "ceiling"))
  mirai::everywhere(NULL, .min = count, .compute = "ceiling")[]
  alone <- median_seconds(function() {
    mirai::mirai(one_batch, slow = slow, .compute = "ceiling")[]
  })
  together <- median_seconds(function() {
    mirai::collect_mirai(lapply(seq_len(count), function(k) {
      mirai::mirai(one_batch, slow = slow, .compute = "ceiling")
    }))
  })
  count * alone / together
}
speedup <- list()
for (count in worker_counts) {
  ceiling_speedup <- parallel_ceiling(count)
  for (engine in c("mirai", "socket")) {
    seconds <- with_workers(engine, count, function(cluster) {
      stopifnot(identical(run_once(slow, 5L, 200L, slow_generations, cluster),
                          serial_population))
      median_seconds(function() run_once(slow, 5L, 200L, slow_generations, cluster))
    })
    speedup[[length(speedup) + 1]] <- data.frame(
      engine = engine, workers = count, fitness_ms = fitness_ms, serial_s = serial,
      seconds = seconds, speedup = serial / seconds, machine_ceiling = ceiling_speedup,
      cores = cores,
      more_workers_than_cores = count > cores)
    cat(sprintf("speed-up: %s, %d workers: done\n", engine, count))
  }
}
speedup <- do.call(rbind, speedup)
print(format(speedup, digits = 3), row.names = FALSE)
utils::write.table(overhead, "bench/results/workers_overhead.tsv", sep = "\t", quote = FALSE,
                   row.names = FALSE)
write_session("bench/results/workers_overhead.tsv")
utils::write.table(speedup, "bench/results/workers_speedup.tsv", sep = "\t", quote = FALSE,
                   row.names = FALSE)
