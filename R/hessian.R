# The Hessian of the minimised fitness at the answer, and the covariance
# matrices that follow from it for a negative log-likelihood or a residual
# sum of squares.

# Central second differences with steps of eps^(1/4) (1.2e-4, the step that
# balances truncation against rounding for a second difference) of each
# gene's scale: its value, or a hundredth of its range near 0. The stencil stays within the
# bounds: where it would cross one, it is centred on the nearest point
# where it fits, so no call leaves the box. Genes with equal bounds have no
# curvature to measure: their rows and columns are NA. `score_points` is the
# minimised fitness of a matrix of points, one per row: the whole stencil is
# scored in one go (one pass on the workers), in the order the differences
# read it. Returns the matrix and the calls made.
finite_difference_hessian <- function(score_points, x, lower, upper) {
  n <- length(x)
  h <- .Machine$double.eps^0.25 * pmax(abs(x), (upper - lower) / 100, 1e-8)
  free <- which(upper - lower >= 2 * h)
  centre <- ifelse(upper - lower >= 2 * h, pmin(pmax(x, lower + h), upper - h), x)
  unit <- function(i) replace(numeric(n), i, 1)
  k <- length(free)
  points <- matrix(centre, 1 + 2 * k + 2 * k * (k - 1), n, byrow = TRUE)
  row <- 1L
  add <- function(step) {
    row <<- row + 1L
    points[row, ] <<- centre + step * h
  }
  for (i in free) {
    add(unit(i))
    add(-unit(i))
    for (j in free[free < i]) {
      add(unit(i) + unit(j))
      add(unit(i) - unit(j))
      add(unit(j) - unit(i))
      add(-unit(i) - unit(j))
    }
  }
  values <- score_points(points)
  f0 <- values[1]
  hessian <- matrix(NA_real_, n, n)
  at <- 1L
  for (i in free) {
    hessian[i, i] <- (values[at + 1L] - 2 * f0 + values[at + 2L]) / h[i]^2
    at <- at + 2L
    for (j in free[free < i]) {
      corners <- values[at + 1:4]
      hessian[i, j] <- hessian[j, i] <-
        (corners[1] - corners[2] - corners[3] + corners[4]) / (4 * h[i] * h[j])
      at <- at + 4L
    }
  }
  list(hessian = hessian, calls = nrow(points))
}

#' Covariance matrix of a fit from its Hessian
#'
#' For a run made with `hessian = TRUE`, the covariance matrix of the
#' parameters at the answer: the inverse of the Hessian of the minimised
#' fitness when that fitness is a negative log-likelihood (or, with
#' `maximize = TRUE`, a log-likelihood), or `2 * s^2` times it, with
#' `s^2 = RSS / (observations - parameters)`, when it is a residual sum of
#' squares.
#'
#' @param object A result of [forecasting_ga()] run with `hessian = TRUE`.
#' @param fitness What the fitness is: `"negative_log_likelihood"` (a
#'   log-likelihood when maximised) or `"residual_sum_of_squares"`.
#' @param observations For a residual sum of squares, the number of
#'   observations it sums over.
#' @param ... Not used.
#' @return A matrix with a row and a column per gene, named as the solution.
#' @examples
#' set.seed(1)
#' x <- c(4.1, 5.3, 3.8, 6.2, 5.0, 4.4, 5.9, 4.7)
#' nll <- function(p) -sum(stats::dnorm(x, p[1], p[2], log = TRUE))
#' fit <- forecasting_ga(nll, c(mean = 0, sd = 0.1), c(10, 5), max_calls = 3000,
#'                       hessian = TRUE)
#' sqrt(diag(vcov(fit, "negative_log_likelihood")))
#' @export
vcov.forecasting_ga <- function(object, fitness = c("negative_log_likelihood",
                                                    "residual_sum_of_squares"),
                                observations = NULL, ...) {
  fitness <- match.arg(fitness)
  if (is.null(object$hessian)) {
    stop_argument("vcov() needs the Hessian of the fit: run forecasting_ga() with ",
                  "`hessian = TRUE`.")
  }
  covariance <- tryCatch(solve(object$hessian), error = function(e) {
    stop_argument("the Hessian at the answer cannot be inverted (", conditionMessage(e),
                  "): the fit does not determine every parameter.")
  })
  if (fitness == "residual_sum_of_squares") {
    parameters <- nrow(object$hessian)
    if (!(is_whole_number(observations) && observations > parameters)) {
      stop_argument("`observations` must be the number of observations the residual sum of ",
                    "squares adds up, more than the ", parameters, " parameters, not ",
                    format_value(observations), ".")
    }
    covariance <- 2 * object$fitness / (observations - parameters) * covariance
  }
  dimnames(covariance) <- list(names(object$solution), names(object$solution))
  covariance
}
