#' An optim()-shaped front to forecasting_ga()
#'
#' `tavelo_optim()` takes the arguments of [stats::optim()] and returns what
#' it returns, so that code written for `optim()` (or for wrappers of it)
#' can switch to the genetic algorithm by changing one word. `par` becomes
#' the search's start point (`suggestions`), the box `lower`/`upper` is
#' required (the search draws its founders from it), and `control` takes
#' `optim()`'s `fnscale` (a negative value maximises), `maxit` (the number
#' of fitness calls, as `max_calls`: the genetic algorithm's work is counted
#' in calls) and `trace`, besides any setting of [forecasting_ga()] by its
#' own name.
#'
#' @param par The start point, a numeric vector of one value per gene (its
#'   names name the genes).
#' @param fn The function to minimise, of one point.
#' @param gr Not used: the refinement takes its gradients by finite
#'   differences. Given, it is refused rather than ignored.
#' @param ... Further arguments for `fn`.
#' @param method Only `"tavelo"`, the default; there is no other.
#' @param lower,upper The bounds, finite, one per gene (or one for all).
#' @param control A list: `fnscale`, `maxit`, `trace`, and settings of
#'   [forecasting_ga()] by name (`population_size`, `refine`, `seed`, ...).
#' @param hessian `TRUE` to add the Hessian at the answer, as `optim()` does.
#' @return A list as [stats::optim()] returns it: `par`, `value`, `counts`
#'   (fitness calls; `gradient` is `NA`), `convergence` (0 when the search
#'   ended by its own rules or the answer is where a refinement converged,
#'   see `answer_converged` in [forecasting_ga()]; 1 when the budget or the
#'   generations ran out first), `message` (what
#'   ended the search) and, with `hessian = TRUE`, `hessian`; and `result`,
#'   the whole [forecasting_ga()] result.
#' @seealso [forecasting_ga()], the function behind it.
#' @examples
#' rosenbrock <- function(p) 100 * (p[2] - p[1]^2)^2 + (1 - p[1])^2
#' set.seed(1)
#' fit <- tavelo_optim(c(-1.2, 1), rosenbrock, lower = c(-2, -2), upper = c(2, 2),
#'                     control = list(maxit = 3000))
#' fit[c("par", "value", "counts", "convergence")]
#' optim(c(-1.2, 1), rosenbrock, method = "L-BFGS-B", lower = -2, upper = 2)$par
#' @export
tavelo_optim <- function(par, fn, gr = NULL, ..., method = "tavelo", lower, upper,
                         control = list(), hessian = FALSE) {
  if (!is.null(gr)) {
    stop_argument("`gr` is not used: ", peer_settings$gr)
  }
  if (!identical(method, "tavelo")) {
    stop_argument("`method` must be \"tavelo\", not ", format_value(method), "; ",
                  peer_settings$method)
  }
  if (missing(lower) || missing(upper)) {
    stop_argument("`lower` and `upper` are needed: the genetic algorithm searches a box, ",
                  "and draws its first population from it.")
  }
  if (!is.numeric(par) || length(par) == 0 || anyNA(par)) {
    stop_argument("`par` must be a numeric start point, one value per gene, not ",
                  describe_value(par), ".")
  }
  if (!is.list(control) || (length(control) > 0 && is.null(names(control)))) {
    stop_argument("`control` must be a named list, not ", describe_value(control), ".")
  }
  genes <- length(par)
  lower <- stats::setNames(rep_len(as.double(lower), genes), names(par))
  upper <- stats::setNames(rep_len(as.double(upper), genes), names(par))
  settings <- optim_control_settings(control)
  result <- do.call(forecasting_ga,
                    c(list(fitness = fn, lower = lower, upper = upper, suggestions = par,
                           hessian = hessian), list(...), settings),
                    quote = TRUE)
  optim_shaped(result, hessian)
}

# forecasting_ga()'s settings from an optim() control list: fnscale's sign
# chooses the direction (its size does not matter to a search that ranks),
# maxit is the budget of calls, trace the monitor; the rest must be
# forecasting_ga()'s own names.
optim_control_settings <- function(control) {
  settings <- control[setdiff(names(control), c("fnscale", "maxit", "trace"))]
  if (!is.null(control$fnscale)) {
    check_number(control$fnscale, "control$fnscale")
    if (control$fnscale == 0) {
      stop_argument("`control$fnscale` must not be 0: its sign says whether to minimise ",
                    "(positive) or maximise (negative).")
    }
    settings$maximize <- control$fnscale < 0
  }
  if (!is.null(control$maxit)) settings$max_calls <- control$maxit
  if (!is.null(control$trace)) settings$monitor <- isTRUE(control$trace > 0)
  unknown <- setdiff(names(settings), names(formals(forecasting_ga)))
  if (length(unknown) > 0) {
    hint <- setting_hint(unknown[1])
    stop_argument("`control$", unknown[1], "` is neither an optim() control tavelo_optim() ",
                  "takes (fnscale, maxit, trace) nor a setting of forecasting_ga()",
                  if (!is.null(hint)) paste0("; ", hint) else ".")
  }
  settings
}

# What optim() returns, from a forecasting_ga() result.
optim_shaped <- function(result, hessian) {
  converged <- result$stop_reason %in% c("converged", "stall", "target") ||
    isTRUE(result$answer_converged)
  shaped <- list(
    par = result$solution,
    value = result$fitness,
    counts = c(`function` = result$fitness_calls, gradient = NA_integer_),
    convergence = if (converged) 0L else 1L,
    message = paste0("the generations ended by ", result$stop_reason,
                     if (!is.na(result$refine_status)) {
                       paste0(", the last refinement by ", result$refine_status)
                     },
                     if (isTRUE(result$answer_converged)) {
                       "; the answer is where a refinement converged"
                     }))
  # optim() gives the Hessian of `fn` itself, whichever way fnscale turns
  # the search; the result's is of the minimised function.
  if (hessian) {
    shaped$hessian <- if (isTRUE(result$settings$maximize)) -result$hessian else result$hessian
  }
  shaped$result <- result
  shaped
}
