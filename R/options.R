#' The package's options
#'
#' Settings that belong to a session or a machine rather than to one run,
#' set with [options()]:
#'
#' \describe{
#'   \item{`tavelo.max_memory`}{bytes a run's population may take before
#'     [forecasting_ga()] refuses it (by default the memory available).}
#'   \item{`tavelo.known_values_memory`}{bytes the table of scored points may
#'     take (256 MiB by default); past it the table forgets its oldest
#'     points, which may then be scored again.}
#'   \item{`tavelo.local_solver`}{the refinement's local solver: `"auto"`
#'     (the default) takes BOBYQA (`minqa::bobyqa()`) where points are scored
#'     one at a time and L-BFGS-B on finite differences where they are scored
#'     in batches (a vectorised fitness, workers, [forecasting_optimizer()]'s
#'     asks), whose gradients then cost one pass each; `"bobyqa"` or `"lbfgsb"` takes that one always (BOBYQA
#'     spends fewer calls, L-BFGS-B fewer passes). A run keeps the solver it
#'     started with when it is continued. With constraints, BOBYQA's place
#'     is taken by COBYLA (`nloptr`'s), and L-BFGS-B's by an augmented
#'     Lagrangian on L-BFGS-B.}
#'   \item{`tavelo.native_generator`}{`FALSE` sends every random draw through
#'     R's `unif_rand()` instead of the package's copy of Mersenne-Twister:
#'     the same numbers, to rule the copy out when looking for a fault.}
#'   \item{`tavelo.connect_timeout`}{seconds a run waits for its mirai daemons
#'     to connect (60 by default); raise it for daemons that wait in a
#'     scheduler's queue.}
#'   \item{`tavelo.worker_retries`}{how many times the tasks a daemon lost in
#'     one scoring pass are sent again before the run ends (2 by default).}
#'   \item{`tavelo.task_deadline_slack`, `tavelo.task_deadline_floor`}{a
#'     task sent to a mirai daemon counts as lost (and is sent again) when it
#'     takes longer than its rows' `row_timeout` plus the slack (10 seconds
#'     by default), or without `row_timeout`, than twenty times the slowest
#'     scoring pass so far and at least the floor (60 seconds by default):
#'     so a daemon that freezes costs a pass its deadline instead of hanging
#'     the run. The first pass of a run without `row_timeout` has no
#'     deadline. Socket clusters from the parallel package take none.}
#' }
#'
#' @examples
#' old <- options(tavelo.known_values_memory = 64 * 2^20)
#' getOption("tavelo.known_values_memory")
#' options(old)
#' @name tavelo-options
NULL
