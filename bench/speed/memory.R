# Memory and time per generation of long runs through forecasting_ga(),
# which deletes the chromosomes no later step can reach, against the
# documented entry point, which keeps every chromosome until the run ends.
# Each run is measured in a fresh R process: the growth of its peak resident
# set (VmHWM) over what the process held before the run, and, through a
# monitor, the time of every generation. Run from the repository's folder:
#
#   R_LIBS=.build/lib Rscript bench/speed/memory.R        # writes bench/results/memory.tsv
#
# TAVELO_MEMORY_GENERATIONS sets the two run lengths (5000,50000).
source("bench/common.R")
arguments <- commandArgs(trailingOnly = TRUE)
trivial <- function(x) x[1]
identity_forecast <- function(genes, ancestry, parameter, probability, five) genes
P <- 500L
L <- 50L

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

if (length(arguments) > 0 && arguments[1] == "--one") {
  suppressPackageStartupMessages(library(tavelo))
  door <- arguments[2]
  generations <- as.integer(arguments[3])
  times <- numeric(generations + 1)
  lines <- integer(generations)
  forecasts <- 0L
  monitor <- function(generation, ...) {
    times[generation + 1] <<- proc.time()[["elapsed"]]
    TRUE
  }
  recording_forecast <- function(genes, ancestry, ...) {
    forecasts <<- forecasts + 1L
    lines[forecasts] <<- nrow(ancestry)
    genes
  }
  run <- function(g, forecast) {
    if (door == "interface") {
      forecasting_ga(trivial, rep(-1, L), rep(1, L), forecast = forecast, population_size = P,
                     generations = g, elitism = 2, mutation_prob = 0.05, refine = FALSE,
                     monitor = monitor)
    } else {
      .Call("tavelo_forecasting_ga", trivial, L, rep(1, L), rep(-1, L), 0.8, 0.05, 0.5, 2L, P,
            g, 1L, forecast, PACKAGE = "tavelo")
    }
  }
  run(2L, identity_forecast)
  gc(verbose = FALSE)
  baseline <- status_kb("VmRSS")
  set.seed(1)
  started <- proc.time()[["elapsed"]]
  run(generations, recording_forecast)
  seconds <- proc.time()[["elapsed"]] - started
  peak_mb <- (status_kb("VmHWM") - baseline) / 1024
  # Time per generation over the first and the last tenth of the run.
  tenth <- max(1L, generations %/% 10L)
  per_generation <- if (door == "interface") diff(times) else rep(NA_real_, generations)
  first <- mean(per_generation[seq_len(tenth)])
  last <- mean(per_generation[generations - tenth + seq_len(tenth)])
  cat(peak_mb, seconds, first, last, mean(lines), max(lines), "\n")
  quit(save = "no")
}

lengths <- as.integer(strsplit(Sys.getenv("TAVELO_MEMORY_GENERATIONS", "5000,50000"), ",")[[1]])
measure <- function(door, generations) {
  output <- system2(file.path(R.home("bin"), "Rscript"),
                    c("bench/speed/memory.R", "--one", door, generations), stdout = TRUE)
  values <- suppressWarnings(as.numeric(strsplit(trimws(utils::tail(output, 1)), " +")[[1]]))
  data.frame(door = door, generations = generations, peak_mb = values[1], seconds = values[2],
             ms_per_generation_first_tenth = 1000 * values[3],
             ms_per_generation_last_tenth = 1000 * values[4],
             mean_line_rows = values[5], max_line_rows = values[6])
}
rows <- list()
for (generations in lengths) rows[[length(rows) + 1]] <- measure("interface", generations)
# The documented entry point keeps every chromosome: only the shorter run,
# whose memory the longer one would multiply by its length.
rows[[length(rows) + 1]] <- measure("native", lengths[1])
results <- do.call(rbind, rows)
utils::write.table(results, "bench/results/memory.tsv", sep = "\t", quote = FALSE,
                   row.names = FALSE)
write_session("bench/results/memory.tsv")
cat(sprintf("population %d, %d genes, trivial fitness:\n", P, L))
print(format(results, digits = 3), row.names = FALSE)
interface <- results[results$door == "interface", ]
cat(sprintf(paste0("\npeak over %d generations / peak over %d: %.2f; last tenth's time per ",
                   "generation / first tenth's (%d generations): %.2f\n"),
            lengths[2], lengths[1], interface$peak_mb[2] / interface$peak_mb[1], lengths[2],
            interface$ms_per_generation_last_tenth[2] / interface$ms_per_generation_first_tenth[2]))
