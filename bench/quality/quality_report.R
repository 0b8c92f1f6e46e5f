# Tables of bench/quality/quality.R: median error per cell, the rank of every
# optimiser in every cell (1 = lowest median error, ties share the mean
# rank), the average rank, calls outside the bounds and wall time; then
# tavelo against the other genetic algorithms. Optimisers in `aside` (other
# settings of tavelo) are shown in the errors but left out of the ranks, and
# each is set beside tavelo's defaults.
quality_report <- function(results, aside = character(0)) {
  failed <- results[!is.na(results$failure), ]
  if (nrow(failed) > 0) {
    cat("\nRuns that failed (their best value so far still counts):\n")
    print(unique(failed[, c("problem", "dimension", "budget", "optimiser", "failure")]),
          row.names = FALSE)
  }
  cells <- aggregate(error ~ problem + dimension + budget + optimiser, results, stats::median)
  cells$error <- signif(pmax(cells$error, 0), 3)
  for (setting in aside) before_and_after(cells, setting)
  cells <- cells[!cells$optimiser %in% aside, ]
  cells$rank <- ave(cells$error, cells$problem, cells$dimension, cells$budget,
                    FUN = function(e) rank(e, ties.method = "average"))
  wide <- per_cell(cells, "error")
  cat("\nMedian error (best value found minus the global minimum) per cell:\n")
  print(wide, row.names = FALSE)
  cat("\nRank per cell:\n")
  print(per_cell(cells, "rank"), row.names = FALSE)
  summary <- aggregate(cbind(rank, error) ~ optimiser, cells, mean)[, c("optimiser", "rank")]
  summary$outside_calls <- tapply(results$outside, results$optimiser, sum)[summary$optimiser]
  summary$seconds_per_run <- round(tapply(results$seconds, results$optimiser, mean)[summary$optimiser], 2)
  cat("\nAverage rank over", nrow(wide), "cells, calls outside the bounds, mean wall time:\n")
  print(summary[order(summary$rank), ], row.names = FALSE)
  if ("tavelo" %in% cells$optimiser) against_genetic_algorithms(cells)
  invisible(list(cells = cells, summary = summary))
}

# tavelo against the other genetic algorithms, function by function: in how
# many of a function's cells (dimensions x budgets) tavelo's median error is
# below, equal to or above each one's.
against_genetic_algorithms <- function(cells, tavelo = "tavelo",
                                       peers = c("GA", "genalg", "rgenoud")) {
  peers <- intersect(peers, unique(cells$optimiser))
  if (length(peers) == 0) return(invisible(NULL))
  ours <- cells[cells$optimiser == tavelo, c("problem", "dimension", "budget", "error")]
  rows <- lapply(peers, function(peer) {
    theirs <- cells[cells$optimiser == peer, c("problem", "dimension", "budget", "error")]
    both <- merge(ours, theirs, by = c("problem", "dimension", "budget"))
    outcome <- sign(both$error.y - both$error.x)
    data.frame(peer = peer, problem = both$problem, better = outcome > 0, worse = outcome < 0)
  })
  table <- do.call(rbind, rows)
  by_function <- aggregate(cbind(better, worse) ~ peer + problem, table, sum)
  by_function$tavelo_ahead <- by_function$better > by_function$worse
  cat("\ntavelo against each genetic algorithm, per function (cells where its median error",
      "is lower / higher; ahead = more lower than higher):\n")
  print(by_function[order(by_function$peer, by_function$problem), ], row.names = FALSE)
  cat("\nFunctions on which tavelo is ahead of", paste(peers, collapse = ", "), "(of",
      length(unique(table$problem)), "):\n")
  print(tapply(by_function$tavelo_ahead, by_function$peer, sum))
  invisible(by_function)
}

# The median error of two settings of tavelo side by side, cell by cell.
before_and_after <- function(cells, before, after = "tavelo") {
  wide <- per_cell(cells[cells$optimiser %in% c(before, after), ], "error")
  wide <- wide[, c("problem", "dimension", "budget", before, after)]
  cat("\nMedian error before (", before, ") and after (", after, "):\n", sep = "")
  print(wide, row.names = FALSE)
  cat("cells where", after, "is lower:", sum(wide[[after]] < wide[[before]]), "higher:",
      sum(wide[[after]] > wide[[before]]), "of", nrow(wide), "\n")
  invisible(wide)
}

# One row per cell (function, dimension, budget) and one column per
# optimiser, holding `column` of `cells`.
per_cell <- function(cells, column) {
  wide <- reshape(cells[, c("problem", "dimension", "budget", "optimiser", column)],
                  idvar = c("problem", "dimension", "budget"), timevar = "optimiser",
                  direction = "wide")
  names(wide) <- sub(paste0("^", column, "\\."), "", names(wide))
  wide[order(wide$problem, wide$dimension, wide$budget), ]
}

# Where five times the calls gave no gain: cells (function, dimension) whose
# median error at the larger budget is not 1% below the smaller budget's,
# while not solved (error above 1e-8); and whether some peer gained there.
no_gain <- function(cells) {
  budgets <- sort(unique(cells$budget))
  small <- cells[cells$budget == budgets[1], c("problem", "dimension", "optimiser", "error")]
  large <- cells[cells$budget == budgets[length(budgets)],
                 c("problem", "dimension", "optimiser", "error")]
  both <- merge(small, large, by = c("problem", "dimension", "optimiser"),
                suffixes = c("_small", "_large"))
  both$gain <- both$error_large < 0.99 * both$error_small | both$error_large <= 1e-8
  both
}

# Prints tavelo's cells without gain (see no_gain()) and the peers that
# gained in each.
report_no_gain <- function(cells) {
  budgets <- sort(unique(cells$budget))
  gains <- no_gain(cells)
  stuck <- gains[gains$optimiser == "tavelo" & !gains$gain, ]
  cat("\nCells where tavelo's median error did not fall by 1% with",
      max(budgets) / min(budgets), "times the calls (and is above 1e-8):", nrow(stuck), "\n")
  if (nrow(stuck) == 0) return(invisible(stuck))
  peers_gained <- vapply(seq_len(nrow(stuck)), function(i) {
    others <- gains[gains$problem == stuck$problem[i] & gains$dimension == stuck$dimension[i] &
                      gains$optimiser != "tavelo" & gains$gain, "optimiser"]
    paste(others, collapse = " ")
  }, character(1))
  print(data.frame(stuck[, c("problem", "dimension", "error_small", "error_large")],
                   peers_that_gained = peers_gained), row.names = FALSE)
  invisible(stuck)
}

# Prints tavelo's worst cells: those where its rank is highest.
report_worst_cells <- function(cells, count = 8) {
  ranks <- cells[cells$optimiser == "tavelo", ]
  cat("\ntavelo's worst cells (highest rank):\n")
  print(ranks[order(-ranks$rank), ][seq_len(min(count, nrow(ranks))), ], row.names = FALSE)
}
