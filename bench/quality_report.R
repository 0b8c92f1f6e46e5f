# Tables of bench/quality.R: median error per cell, the rank of every
# optimiser in every cell (1 = lowest median error, ties share the mean
# rank), the average rank, calls outside the bounds and wall time.
quality_report <- function(results) {
  failed <- results[!is.na(results$failure), ]
  if (nrow(failed) > 0) {
    cat("\nRuns that failed (their best value so far still counts):\n")
    print(unique(failed[, c("problem", "dimension", "budget", "optimiser", "failure")]),
          row.names = FALSE)
  }
  cells <- aggregate(error ~ problem + dimension + budget + optimiser, results, stats::median)
  cells$error <- signif(pmax(cells$error, 0), 3)
  cells$rank <- ave(cells$error, cells$problem, cells$dimension, cells$budget,
                    FUN = function(e) rank(e, ties.method = "average"))
  wide <- reshape(cells[, c("problem", "dimension", "budget", "optimiser", "error")],
                  idvar = c("problem", "dimension", "budget"), timevar = "optimiser",
                  direction = "wide")
  names(wide) <- sub("^error\\.", "", names(wide))
  wide <- wide[order(wide$problem, wide$dimension, wide$budget), ]
  cat("\nMedian error (best value found minus the global minimum) per cell:\n")
  print(wide, row.names = FALSE)
  ranks <- reshape(cells[, c("problem", "dimension", "budget", "optimiser", "rank")],
                   idvar = c("problem", "dimension", "budget"), timevar = "optimiser",
                   direction = "wide")
  names(ranks) <- sub("^rank\\.", "", names(ranks))
  ranks <- ranks[order(ranks$problem, ranks$dimension, ranks$budget), ]
  cat("\nRank per cell:\n")
  print(ranks, row.names = FALSE)
  summary <- aggregate(cbind(rank, error) ~ optimiser, cells, mean)[, c("optimiser", "rank")]
  summary$outside_calls <- tapply(results$outside, results$optimiser, sum)[summary$optimiser]
  summary$seconds_per_run <- round(tapply(results$seconds, results$optimiser, mean)[summary$optimiser], 2)
  cat("\nAverage rank over", nrow(wide), "cells, calls outside the bounds, mean wall time:\n")
  print(summary[order(summary$rank), ], row.names = FALSE)
  invisible(list(cells = cells, summary = summary))
}
