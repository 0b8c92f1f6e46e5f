#' Print, summarise and plot a forecasting GA run
#'
#' `print()` shows the best fitness and solution, `summary()` also the
#' settings and the convergence, `coef()` returns the solution, and `plot()`
#' draws the best and median fitness of every generation with base graphics,
#' and the answer (after the refinement) as a point, on a scale where the
#' progress of the best is visible: a log scale when every plotted value is
#' positive, and a range set by the best line and the answer, which the
#' other lines widen by at most the best's own span (the mean, often far
#' above them, is drawn only on request). A maximised fitness is shown in
#' its own sign. The generations where a restart began are marked by
#' vertical dotted lines.
#'
#' `plot(x, by = "calls")` draws the best fitness so far against the fitness
#' calls made, the refinement's included (its calls in a second colour), with
#' the restarts marked: the picture of what the budget bought. It reads the
#' run's archive, so the run needs `keep_evaluations = TRUE`.
#'
#' @param x,object A result of [forecasting_ga()].
#' @param digits Significant digits to print.
#' @param log `TRUE` (or `"y"`), `FALSE` (or `""`) or `NULL` (the default) to
#'   choose a log scale when all plotted values are positive.
#' @param mean `TRUE` to draw the mean fitness as well (by generation).
#' @param by `"generation"` (the default) or `"calls"`: what the x axis
#'   counts.
#' @param ... Further arguments: for `plot()`, passed to [graphics::matplot()],
#'   where they take the place of the defaults (`col`, `lty`, `ylim`, `main`,
#'   ...).
#' @return `print()` returns `x` invisibly; `summary()` an object of class
#'   `summary.forecasting_ga`; `coef()` the solution; `plot()` invisibly the
#'   data frame it plotted (by generation: generation, best, median and,
#'   with `mean = TRUE`, mean; by calls: call, best so far and the call's
#'   origin).
#' @examples
#' sphere <- function(x) sum(x^2)
#' set.seed(2)
#' result <- forecasting_ga(sphere, lower = c(a = -1, b = -1), upper = c(a = 1, b = 1),
#'                          generations = 30)
#' print(result)
#' summary(result)
#' coef(result)
#' plotted <- plot(result)
#' head(plotted)
#'
#' # Best so far against the calls, restarts and refinement included
#' set.seed(3)
#' archived <- forecasting_ga(sphere, lower = c(-1, -1), upper = c(1, 1),
#'                            max_calls = 800, keep_evaluations = TRUE)
#' by_calls <- plot(archived, by = "calls")
#' tail(by_calls)
#' @name forecasting_ga-methods
NULL

#' @rdname forecasting_ga-methods
#' @export
print.forecasting_ga <- function(x, digits = getOption("digits"), ...) {
  cat("Forecasting genetic algorithm:", length(x$lower), "genes,",
      x$settings$population_size, "chromosomes,", x$forecast_calls, "generations",
      if (isTRUE(x$restarts > 0)) paste0("(", x$restarts, if (x$restarts == 1) " restart)" else " restarts)"), "\n")
  cat(if (isTRUE(x$settings$maximize)) "Best fitness (maximised):" else "Best fitness:",
      format(x$fitness, digits = digits), "\n")
  cat("Fitness calls:", x$fitness_calls, "| stopped by:", x$stop_reason,
      if (!is.na(x$refine_status %||% NA)) paste("| refinement:", x$refine_status), "\n")
  if (!is.null(x$feasible)) {
    cat("Constraints:", if (x$feasible) "satisfied" else
      paste("violated (total violation", format(x$violation, digits = digits), ")"), "\n")
  }
  cat("Solution:\n")
  print(x$solution, digits = digits)
  invisible(x)
}

#' @rdname forecasting_ga-methods
#' @export
coef.forecasting_ga <- function(object, ...) {
  object$solution
}

#' @rdname forecasting_ga-methods
#' @export
summary.forecasting_ga <- function(object, ...) {
  history <- object$history
  structure(
    list(
      fitness = object$fitness,
      solution = object$solution,
      settings = object$settings,
      genes = length(object$lower),
      fitness_calls = object$fitness_calls,
      refine_calls = object$refine_calls,
      reused_values = object$reused_values,
      restarts = object$restarts,
      generations = object$forecast_calls,
      stop_reason = object$stop_reason,
      refine_status = object$refine_status,
      best_generation = object$best_generation,
      forecast_calls = object$forecast_calls,
      initial_best = history$best[1],
      final_mean = history$mean[nrow(history)],
      improved_at = improvement_generations(history$best, isTRUE(object$settings$maximize))
    ),
    class = "summary.forecasting_ga"
  )
}

# Generations in which the best fitness beat every earlier one.
improvement_generations <- function(best, maximize = FALSE) {
  if (maximize) best <- -best
  record <- cummin(ifelse(is.na(best), Inf, best))
  which(c(FALSE, diff(record) < 0)) - 1L
}

#' @rdname forecasting_ga-methods
#' @export
print.summary.forecasting_ga <- function(x, digits = getOption("digits"), ...) {
  s <- x$settings
  cat("-- Forecasting genetic algorithm --\n\n")
  cat("Genes:              ", x$genes, "\n")
  cat("Population size:    ", s$population_size, "\n")
  cat("Generations:        ", x$generations,
      if (s$generations == .Machine$integer.max) "(no limit set)" else
        paste("of at most", s$generations), "\n")
  cat("Elitism:            ", s$elitism, "\n")
  cat("Crossover prob.:    ", s$crossover_prob, "\n")
  cat("Mutation prob.:     ", s$mutation_prob, "\n")
  cat("Forecast prob.:     ", s$forecast_prob, "\n")
  cat("Forecast parameter: ", s$forecast_parameter, "\n")
  cat("Max. fitness calls: ", if (is.null(s$max_calls)) "none" else s$max_calls, "\n")
  cat("Final refinement:   ", s$refine, "\n")
  cat("Goal:               ", if (isTRUE(s$maximize)) "maximise" else "minimise", "\n")
  cat("Fitness calls:      ", x$fitness_calls, "\n")
  cat("Known values reused:", x$reused_values, "\n")
  cat("Restarts:           ", x$restarts, "\n")
  cat("Refinement calls:   ", x$refine_calls, "\n")
  cat("Stopped by:         ", x$stop_reason, "\n")
  cat("Refinement ended by:", if (is.na(x$refine_status %||% NA)) "not run" else x$refine_status,
      "\n")
  cat("Forecast calls:     ", x$forecast_calls, "\n\n")
  cat("Best fitness, initial population:", format(x$initial_best, digits = digits), "\n")
  cat("Best fitness found:              ", format(x$fitness, digits = digits), "\n")
  cat("Best chromosome from generation: ", x$best_generation, "\n")
  cat("Mean fitness, final population:  ", format(x$final_mean, digits = digits), "\n")
  cat("Improvements of the best:        ", length(x$improved_at), "\n")
  cat("\nSolution:\n")
  print(x$solution, digits = digits)
  invisible(x)
}

#' @rdname forecasting_ga-methods
#' @export
plot.forecasting_ga <- function(x, log = NULL, mean = FALSE, by = c("generation", "calls"),
                                ...) {
  check_flag(mean, "mean")
  if (!(is.character(by) && length(by) >= 1 && by[1] %in% c("generation", "calls"))) {
    stop_argument("`by` must be \"generation\" or \"calls\", not ", format_value(by), ".")
  }
  if (is.character(log)) log <- identical(log, "y")
  if (by[1] == "calls") return(plot_by_calls(x, log, ...))
  columns <- c("best", "median", if (mean) "mean")
  plotted <- x$history[, c("generation", columns)]
  values <- unlist(plotted[, columns])
  values <- values[is.finite(values)]
  final <- if (is.finite(x$fitness)) x$fitness
  if (is.null(log)) log <- length(values) > 0 && all(c(values, final) > 0)
  ylim <- plot_range(plotted$best, final, unlist(plotted[, setdiff(columns, "best")]), log)
  generations <- if (nrow(plotted) > 0) range(plotted$generation) else c(0, 1)
  styles <- list(lty = c(1, 2, 3)[seq_along(columns)],
                 col = c("black", "grey40", "grey60")[seq_along(columns)])
  defaults <- list(x = plotted$generation, y = as.matrix(plotted[, columns]), type = "l",
                   lty = styles$lty, col = styles$col, log = if (log) "y" else "",
                   xlim = if (diff(generations) == 0) generations + c(-0.5, 0.5) else generations,
                   ylim = ylim, xlab = "Generation",
                   ylab = if (isTRUE(x$settings$maximize)) "Fitness (maximised)" else "Fitness")
  # The user's graphics arguments take the place of the defaults, in the
  # legend too.
  drawn <- utils::modifyList(defaults, list(...))
  do.call(graphics::matplot, drawn)
  styles <- list(lty = rep_len(drawn$lty, length(columns)),
                 col = rep_len(drawn$col, length(columns)))
  if (nrow(plotted) == 1) {
    graphics::points(plotted$generation, plotted$best, pch = 19)
  }
  legend <- columns
  marks <- list(lty = styles$lty, pch = rep(NA, length(columns)), col = styles$col)
  if (!is.null(final) && nrow(plotted) > 0) {
    # The answer, after the refinement, where the generations ended.
    graphics::points(max(plotted$generation), final, pch = 19)
    legend <- c(legend, "answer")
    marks <- list(lty = c(marks$lty, NA), pch = c(marks$pch, 19), col = c(marks$col, "black"))
  }
  if (length(values) == 0) {
    graphics::text(mean(generations), if (log) sqrt(prod(ylim)) else mean(ylim),
                   "no finite fitness to plot")
  }
  mark_restarts(plotted$generation[restart_starts(x$history$restart)])
  graphics::legend(if (isTRUE(x$settings$maximize)) "bottomright" else "topright",
                   legend = legend, lty = marks$lty, pch = marks$pch, col = marks$col, bty = "n")
  invisible(plotted)
}

# The positions where a restart begins in a sequence of restart numbers (or
# of origins, where the restarts' founders are "restart").
restart_starts <- function(restart) {
  if (length(restart) < 2) return(integer(0))
  which(restart[-1] != restart[-length(restart)]) + 1L
}

mark_restarts <- function(at) {
  if (length(at) > 0) graphics::abline(v = at, lty = 3, col = "grey50")
}

# The best value so far against the calls made, from the archive; the
# Hessian's calls, made after the search, are left out.
plot_by_calls <- function(x, log, ...) {
  archive <- x$evaluations
  if (is.null(archive)) {
    stop_argument("`by = \"calls\"` draws the run's archive, which this result does not ",
                  "hold; run it with `keep_evaluations = TRUE`.")
  }
  archive <- archive[archive$origin != "hessian", , drop = FALSE]
  sign <- if (isTRUE(x$settings$maximize)) -1 else 1
  minimised <- sign * archive$fitness
  minimised[is.na(minimised)] <- Inf
  so_far <- sign * cummin(minimised)
  so_far[!is.finite(so_far)] <- NA
  plotted <- data.frame(call = seq_len(nrow(archive)), best = so_far,
                        origin = archive$origin, stringsAsFactors = FALSE)
  values <- so_far[is.finite(so_far)]
  if (is.null(log)) log <- length(values) > 0 && all(values > 0)
  refinement <- plotted$origin == "refinement"
  defaults <- list(x = plotted$call, y = plotted$best, type = "s", col = "black",
                   log = if (log) "y" else "", xlab = "Fitness calls",
                   ylab = if (sign < 0) "Best fitness so far (maximised)" else
                     "Best fitness so far",
                   ylim = if (length(values) > 0) range(values) else c(0, 1))
  drawn <- utils::modifyList(defaults, list(...))
  do.call(graphics::plot, drawn)
  if (any(refinement)) {
    graphics::points(plotted$call[refinement], plotted$best[refinement], pch = 20,
                     cex = 0.4, col = "steelblue")
  }
  restarts <- which(plotted$origin == "restart" &
                      c(TRUE, plotted$origin[-nrow(plotted)] != "restart"))
  mark_restarts(restarts)
  graphics::legend(if (sign < 0) "bottomright" else "topright",
                   legend = c("best so far", if (any(refinement)) "refinement calls",
                              if (length(restarts) > 0) "restart"),
                   lty = c(1, if (any(refinement)) NA, if (length(restarts) > 0) 3),
                   pch = c(NA, if (any(refinement)) 20, if (length(restarts) > 0) NA),
                   col = c(drawn$col[1], if (any(refinement)) "steelblue",
                           if (length(restarts) > 0) "grey50"),
                   bty = "n")
  invisible(plotted)
}

# The range to plot: the best line and the answer, where the progress of
# the best is to be seen; the other lines widen it by at most the best's own
# span, so that a first generation's median far above the rest (or below,
# for a maximised fitness) does not press the best into a flat line. On a
# log scale the same holds for the logarithms.
plot_range <- function(best, final, others, log) {
  scale <- if (log) base::log10 else identity
  unscale <- if (log) function(v) 10^v else identity
  keep <- function(v) v[is.finite(v) & (!log | v > 0)]
  core <- keep(c(best, final))
  if (length(core) == 0) return(if (log) c(1, 10) else c(0, 1))
  core <- scale(core)
  span <- diff(range(core))
  if (span == 0) span <- max(abs(core[1]) / 10, 1e-8)
  around <- scale(keep(others))
  around <- around[around >= min(core) - span & around <= max(core) + span]
  unscale(range(c(core, around)))
}
