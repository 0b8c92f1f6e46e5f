#' Built-in forecast operators
#'
#' Forecast functions for [forecasting_ga()]. Every generation the algorithm
#' calls the forecast function with five unnamed arguments: the best
#' chromosome's genes, its ancestry matrix (one row per chromosome of its line
#' of fathers, oldest first, the best chromosome itself last; one column per
#' gene), the forecast parameter, the forecast probability and the number 5.
#' The vector it returns joins the next generation as a new chromosome.
#'
#' `forecast_identity()` returns the genes unchanged: the next generation then
#' holds an extra copy of the best chromosome. It ignores `probability`.
#'
#' `forecast_linear_trend()` fits, for every gene at once, a least-squares line
#' to the last `window` rows of the ancestry matrix (rows 1, 2, ... as time)
#' and extrapolates it `steps` rows beyond the last one. A line of fewer than
#' two rows has no trend, and the genes come back unchanged. Each gene takes
#' its extrapolated value with probability `probability` and keeps the best
#' chromosome's value otherwise; for a probability strictly between 0 and 1
#' this draws `length(genes)` uniform numbers with [stats::runif()] (part of
#' the run's random stream, so runs still repeat under [set.seed()]), for 0
#' and 1 it draws nothing. The values are not clamped to the bounds here;
#' [forecasting_ga()] brings every forecast into the bounds before it joins
#' the population.
#'
#' Passed to [forecasting_ga()] as they are (not wrapped in another
#' function), both run natively there, with exactly the values and the
#' random draws of the R code above, so a run is the same as one that calls
#' them from R, only faster. The documented `.Call` entry point calls the R
#' function it is given.
#'
#' @param genes The best chromosome's genes, a double vector.
#' @param ancestry Its ancestry matrix.
#' @param steps How many rows ahead to extrapolate (`forecast_parameter` of
#'   [forecasting_ga()]).
#' @param probability The forecast probability (`forecast_prob`).
#' @param window How many of the most recent rows the line is fitted to. The
#'   algorithm passes 5.
#' @return A double vector of `length(genes)` values.
#' @examples
#' ancestry <- rbind(c(1, 10), c(2, 8), c(3, 6))
#' forecast_linear_trend(ancestry[3, ], ancestry, 2, 1, 5)
#' forecast_identity(ancestry[3, ], ancestry, 2, 1, 5)
#' @name forecast_operators
NULL

#' @rdname forecast_operators
#' @export
forecast_identity <- function(genes, ancestry, steps, probability, window) {
  genes
}

#' @rdname forecast_operators
#' @export
forecast_linear_trend <- function(genes, ancestry, steps, probability, window) {
  rows <- nrow(ancestry)
  k <- min(rows, window)
  if (k < 2 || probability <= 0) return(genes)
  recent <- ancestry[(rows - k + 1):rows, , drop = FALSE]
  time <- seq_len(k)
  centred_time <- time - mean(time)
  centre <- colMeans(recent)
  slope <- colSums(centred_time * recent) / sum(centred_time^2)
  # In double arithmetic: `k + steps` overflows the integers for large steps.
  forecast <- centre + slope * (k + as.double(steps) - mean(time))
  if (probability >= 1) return(forecast)
  ifelse(stats::runif(length(genes)) < probability, forecast, genes)
}
