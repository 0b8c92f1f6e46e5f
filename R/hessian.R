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
# read it. Returns the matrix, the gradient at the stencil's centre (by
# central differences from the same points) and the calls made.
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
  gradient <- rep(NA_real_, n)
  at <- 1L
  for (i in free) {
    hessian[i, i] <- (values[at + 1L] - 2 * f0 + values[at + 2L]) / h[i]^2
    gradient[i] <- (values[at + 1L] - values[at + 2L]) / (2 * h[i])
    at <- at + 2L
    for (j in free[free < i]) {
      corners <- values[at + 1:4]
      hessian[i, j] <- hessian[j, i] <-
        (corners[1] - corners[2] - corners[3] + corners[4]) / (4 * h[i] * h[j])
      at <- at + 4L
    }
  }
  list(hessian = hessian, gradient = gradient, calls = nrow(points))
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
#' @param fitness What the fitness is, which only its author knows and
#'   which must be given: `"negative_log_likelihood"` (a log-likelihood when
#'   maximised) or `"residual_sum_of_squares"`. The two differ by a factor
#'   of `2 * s^2`, so the wrong one gives standard errors off by that much.
#'
#' Standard errors mean something only at a minimum. `vcov()` warns when
#' the Hessian is not positive definite (the answer is a saddle or a ridge,
#' not a minimum), and when the answer is not stationary: when a Newton step
#' from it (the Hessian's inverse times the gradient the Hessian's own
#' points give) would move a parameter by more than a tenth of its standard
#' error, so that the minimum lies elsewhere. A run with more calls, or
#' [continue_run()] with a larger `max_calls`, usually gets there; a
#' finished run can be given its Hessian with `continue_run(x, hessian =
#' TRUE)`.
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
#'
#' # A least-squares fit: the residual variance scales the covariance
#' rss <- function(p) sum((x - p[1])^2)
#' ls_fit <- forecasting_ga(rss, c(mean = 0), c(10), max_calls = 1000, hessian = TRUE)
#' sqrt(diag(vcov(ls_fit, "residual_sum_of_squares", observations = length(x))))
#' summary(lm(x ~ 1))$coefficients[, "Std. Error"]
#' @export
vcov.forecasting_ga <- function(object, fitness, observations = NULL, ...) {
  kinds <- c("negative_log_likelihood", "residual_sum_of_squares")
  if (missing(fitness)) {
    stop_argument("`fitness` must say what the fitness is, which decides the scale of the ",
                  "covariance: vcov(x, \"negative_log_likelihood\") or ",
                  "vcov(x, \"residual_sum_of_squares\", observations = n).")
  }
  if (!(is.character(fitness) && length(fitness) == 1 && fitness %in% kinds)) {
    stop_argument("`fitness` must be \"negative_log_likelihood\" or ",
                  "\"residual_sum_of_squares\", not ", format_value(fitness), ".")
  }
  if (is.null(object$hessian)) {
    stop_argument("vcov() needs the Hessian of the fit: run forecasting_ga() with ",
                  "`hessian = TRUE`, or continue the run with continue_run(x, hessian = TRUE).")
  }
  parameters <- nrow(object$hessian)
  if (fitness == "residual_sum_of_squares" &&
      !(is_whole_number(observations) && observations > parameters)) {
    stop_argument("`observations` must be the number of observations the residual sum of ",
                  "squares adds up, more than the ", parameters, " parameters, not ",
                  format_value(observations), ".")
  }
  covariance <- tryCatch(solve(object$hessian), error = function(e) {
    stop_argument("the Hessian at the answer cannot be inverted (", conditionMessage(e),
                  "): the fit does not determine every parameter.")
  })
  warn_unless_minimum(object, covariance)
  if (fitness == "residual_sum_of_squares") {
    covariance <- 2 * object$fitness / (observations - parameters) * covariance
  }
  dimnames(covariance) <- list(names(object$solution), names(object$solution))
  covariance
}

# Warns when the answer is not a minimum the covariance can describe: a
# Hessian that is not positive definite, an answer on a bound (where the
# gradient need not vanish), or a gradient whose Newton step moves a
# parameter by more than a tenth of its standard error.
warn_unless_minimum <- function(object, covariance) {
  hessian <- object$hessian
  gradient <- object$hessian_gradient
  gene_names <- names(object$solution)
  label <- function(i) {
    if (!is.null(gene_names)) paste0("`", gene_names[i], "`") else paste("parameter", i)
  }
  smallest <- min(eigen((hessian + t(hessian)) / 2, symmetric = TRUE,
                        only.values = TRUE)$values)
  if (!(smallest > 0)) {
    warning("the Hessian at the answer is not positive definite (smallest eigenvalue ",
            format(smallest, digits = 3), "): the answer is not a minimum, and these are ",
            "not standard errors", call. = FALSE)
    return(invisible())
  }
  on_bound <- which(unname(object$solution) <= object$lower |
                      unname(object$solution) >= object$upper)
  if (length(on_bound) > 0) {
    warning("the answer lies on a bound of ", label(on_bound[1]), ", where the fitness need ",
            "not be at a minimum of its own: these standard errors describe the curvature ",
            "there, not the spread of a minimum", call. = FALSE)
    return(invisible())
  }
  if (is.null(gradient) || anyNA(gradient)) return(invisible())
  step <- abs(drop(covariance %*% gradient)) / sqrt(diag(covariance))
  if (any(step > 0.1)) {
    worst <- which.max(step)
    warning("the answer is not at the minimum: a Newton step from it would move ",
            label(worst), " by ", format(step[worst], digits = 2), " standard errors; run ",
            "longer (more `max_calls`) before reading standard errors", call. = FALSE)
  }
  invisible()
}
