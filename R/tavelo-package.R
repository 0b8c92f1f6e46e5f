#' tavelo: a genetic algorithm with a forecasting operator
#'
#' A real-valued genetic algorithm that minimises an R function. Every
#' generation an R forecast function is shown the best chromosome's genes and
#' the matrix of genes of its line of fathers (oldest first), and the vector it
#' returns joins the next generation as a new chromosome. All random numbers
#' come from R's generator in a fixed order, so `set.seed()` makes a run
#' repeat exactly.
#'
#' @keywords internal
#' @useDynLib tavelo, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
