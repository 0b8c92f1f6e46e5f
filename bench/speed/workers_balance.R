# Uneven fitness and the refinement on workers.
#
# Part 1: a fitness of 1 ms on average whose cost varies from row to row
# (one point in ten, by its first gene, 19 times dearer than the others),
# beside an even fitness of the same mean cost, population 200, on 4 and 8
# daemons: the even one with the default split (one block per daemon, the
# package's own kind of daemons, no dispatcher), the uneven one with the
# default split and with `block_size` through mirai's dispatcher. The
# figure to read is `share_of_even_gain`: the uneven fitness's speed-up
# over its serial run, as a share of the even fitness's.
#
# Part 2: a run whose calls are mostly the refinement (20 genes, a 3 ms
# fitness, `max_calls = 900, generations = 3`), serial and on 4 daemons,
# started before the timing (cluster = "mirai") and by the run (cluster = 4,
# which pays for starting them).
#
# Every configuration is first checked to give the serial run's answer.
#
#   R_LIBS=.build/lib Rscript bench/speed/workers_balance.R
#
# TAVELO_BENCH_REPETITIONS sets the repetitions (median taken, 3).
suppressPackageStartupMessages(library(tavelo))
stopifnot(requireNamespace("mirai", quietly = TRUE))
source("bench/common.R")
repetitions <- as.integer(environment_value("TAVELO_BENCH_REPETITIONS", "3"))

# Busy waiting, so that the cost is the same on a loaded machine's daemons
# as here (Sys.sleep() would free the core).
with_cost <- function(cost, value) {
  force(cost)
  force(value)
  local(function(x) {
    until <- Sys.time() + cost(x)
    while (Sys.time() < until) NULL
    value(x)
  }, list2env(list(cost = cost, value = value), parent = baseenv()))
}
sphere <- function(x) sum(x^2)
even <- with_cost(function(x) 0.001, sphere)
# Nine points in ten cost 10/28 ms, one 190/28 ms: 1 ms on average.
uneven <- with_cost(function(x) {
  if (floor(abs(x[1]) * 1e6) %% 10 == 0) 0.019 * 10 / 28 else 0.001 * 10 / 28
}, sphere)

median_seconds <- function(f) stats::median(replicate(repetitions, system.time(f())[["elapsed"]]))

generation_run <- function(fitness, cluster, block_size = NULL) {
  set.seed(4)
  forecasting_ga(fitness, rep(-1, 10), rep(1, 10), population_size = 200, generations = 20,
                 refine = FALSE, cluster = cluster, block_size = block_size)$population
}

with_daemons <- function(count, dispatcher, work) {
  mirai::daemons(count, dispatcher = dispatcher, .compute = "balance")
  on.exit(mirai::daemons(0, .compute = "balance"))
  mirai::everywhere(NULL, .min = count, .compute = "balance")[]
  mirai::with_daemons("balance", work())
}

timed <- function(run, reference) {
  stopifnot(identical(run(), reference))
  median_seconds(run)
}

serial <- list(even = generation_run(even, NULL), uneven = generation_run(uneven, NULL))
serial_seconds <- c(even = median_seconds(function() generation_run(even, NULL)),
                    uneven = median_seconds(function() generation_run(uneven, NULL)))
balance <- list()
for (count in c(4L, 8L)) {
  row <- function(fitness, split, seconds) {
    data.frame(workers = count, fitness = fitness, split = split,
               serial_s = serial_seconds[[fitness]], seconds = seconds,
               speedup = serial_seconds[[fitness]] / seconds)
  }
  plain <- with_daemons(count, FALSE, function() {
    rbind(row("even", "one block per daemon",
              timed(function() generation_run(even, "mirai"), serial$even)),
          row("uneven", "one block per daemon",
              timed(function() generation_run(uneven, "mirai"), serial$uneven)))
  })
  blocks <- with_daemons(count, TRUE, function() {
    do.call(rbind, lapply(c(10L, 5L), function(size) {
      row("uneven", paste("block_size", size, "(dispatcher)"),
          timed(function() generation_run(uneven, "mirai", size), serial$uneven))
    }))
  })
  both <- rbind(plain, blocks)
  both$share_of_even_gain <- both$speedup / both$speedup[both$fitness == "even"]
  balance[[length(balance) + 1]] <- both
  cat(sprintf("balance, %d daemons: done\n", count))
}
balance <- do.call(rbind, balance)
print(format(balance, digits = 3), row.names = FALSE)

# Part 2.
slow <- with_cost(function(x) 0.003, function(x) sum((x - 0.25)^2) + sum(sin(5 * x)) / 20)
refinement_run <- function(cluster) {
  set.seed(2)
  result <- forecasting_ga(slow, rep(-1, 20), rep(1, 20), max_calls = 900, generations = 3,
                           cluster = cluster)
  result[c("solution", "fitness", "fitness_calls", "refine_calls")]
}
reference <- refinement_run(NULL)
refinement_serial <- median_seconds(function() refinement_run(NULL))
on_started <- with_daemons(4L, FALSE, function() {
  timed(function() refinement_run("mirai"), reference)
})
started_by_run <- timed(function() refinement_run(4L), reference)
refinement <- data.frame(
  run = c("serial", "4 daemons started before", "cluster = 4 (starts its daemons)"),
  refine_calls = reference$refine_calls, fitness_calls = reference$fitness_calls,
  seconds = c(refinement_serial, on_started, started_by_run),
  speedup = refinement_serial / c(refinement_serial, on_started, started_by_run))
print(format(refinement, digits = 3), row.names = FALSE)

utils::write.table(balance, "bench/results/workers_balance.tsv", sep = "\t", quote = FALSE,
                   row.names = FALSE)
utils::write.table(refinement, "bench/results/workers_refinement.tsv", sep = "\t", quote = FALSE,
                   row.names = FALSE)
write_session("bench/results/workers_balance.tsv")
