# Time per generation of what users run, forecasting_ga() with the shipped
# defaults (the linear-trend forecast, default settings; refine = FALSE so
# that only generations are timed), side by side with RcppDE at the same
# population and number of generations, on sum(x^2). Beside it the same run
# with `noisy = TRUE` (every chromosome scored every generation, as the
# engine did before known values were reused) and with the linear trend
# called from R (a wrapper, so it is not recognised as the package's). Before
# timing, each variant's run is checked against the plain one where they must
# agree. Run from the repository's folder after `make install`:
#
#   R_LIBS=.build/lib Rscript bench/speed/defaults.R
#
# TAVELO_DEFAULTS_REPETITIONS (7) interleaved repetitions, medians reported.
# Writes bench/results/defaults.tsv and defaults_session.txt.
suppressPackageStartupMessages(library(tavelo))
source("bench/common.R")
repetitions <- as.integer(environment_value("TAVELO_DEFAULTS_REPETITIONS", "7"))
out_file <- environment_value("TAVELO_DEFAULTS_OUT", "bench/results/defaults.tsv")
if (!requireNamespace("RcppDE", quietly = TRUE)) stop("bench/speed/defaults.R needs RcppDE")

sphere <- function(x) sum(x^2)
trend_from_r <- function(...) forecast_linear_trend(...)
variants <- list(
  defaults = function(genes, P, G) {
    forecasting_ga(sphere, rep(-1, genes), rep(1, genes), population_size = P, generations = G,
                   refine = FALSE)
  },
  noisy = function(genes, P, G) {
    forecasting_ga(sphere, rep(-1, genes), rep(1, genes), population_size = P, generations = G,
                   refine = FALSE, noisy = TRUE)
  },
  trend_from_r = function(genes, P, G) {
    forecasting_ga(sphere, rep(-1, genes), rep(1, genes), population_size = P, generations = G,
                   refine = FALSE, forecast = trend_from_r)
  },
  # RcppDE warns that 30 or 50 members are few for 50 genes; the
  # populations are set equal on purpose.
  RcppDE = function(genes, P, G) {
    suppressWarnings(RcppDE::DEoptim(sphere, rep(-1, genes), rep(1, genes),
                                     RcppDE::DEoptim.control(NP = P, itermax = G, trace = FALSE)))
  }
)

# The variants of tavelo are the same run: the native trend gives the R
# trend's population, and scoring everything gives the same population.
for (genes in c(2, 10)) {
  runs <- lapply(variants[c("defaults", "noisy", "trend_from_r")], function(run) {
    set.seed(5)
    run(genes, 30, 50)$population
  })
  stopifnot(identical(runs$defaults, runs$trend_from_r), identical(runs$defaults, runs$noisy))
}

elapsed <- function(run, genes, P, G) {
  set.seed(1)
  system.time(run(genes, P, G))[["elapsed"]]
}
cases <- expand.grid(genes = c(2, 10, 50), P = c(30, 50))
short <- 100
long <- 1100
rows <- list()
for (i in seq_len(nrow(cases))) {
  case <- cases[i, ]
  times <- matrix(NA_real_, repetitions, length(variants), dimnames = list(NULL, names(variants)))
  for (r in seq_len(repetitions)) {
    for (name in names(variants)) {
      # The slope between a short and a long run: per generation, without
      # the start-up and the result.
      times[r, name] <- (elapsed(variants[[name]], case$genes, case$P, long) -
                           elapsed(variants[[name]], case$genes, case$P, short)) / (long - short)
    }
  }
  medians <- apply(times, 2, stats::median)
  rows[[i]] <- data.frame(genes = case$genes, population = case$P,
                          t(round(medians * 1e6, 1)),
                          defaults_over_RcppDE = round(medians[["defaults"]] / medians[["RcppDE"]], 2),
                          noisy_over_RcppDE = round(medians[["noisy"]] / medians[["RcppDE"]], 2))
}
table <- do.call(rbind, rows)
cat("Microseconds per generation (medians of", repetitions, "), sum(x^2):\n")
print(table, row.names = FALSE)
dir.create(dirname(out_file), showWarnings = FALSE, recursive = TRUE)
write.table(table, out_file, sep = "\t", quote = FALSE, row.names = FALSE)
write_session(out_file)
