# Runs through every path of the R interface with a garbage collection
# every few allocations (gctorture2), so that an R object the native code
# holds unprotected is collected at once and R aborts: the collections an
# ordinary run makes find such a fault only now and then. Each path is
# small; what matters is that every native builder, every callback and
# every continuation runs under the torture. Exits with 1 when a run fails
# with an R error, and R itself aborts on a protection fault.
#
#   Rscript tools/gctorture.R [step]     (step: allocations between
#                                         collections, 31 by default)
library(tavelo)
arguments <- commandArgs(trailingOnly = TRUE)
step <- if (length(arguments) > 0) as.integer(arguments[1]) else 31L

sphere <- function(x) sum(x^2)
sphere_rows <- function(m) rowSums(m^2)
checkpoint <- tempfile(fileext = ".rds")
faults <- 0L
torture <- function(label, expr) {
  started <- proc.time()[["elapsed"]]
  set.seed(1)
  gctorture2(step)
  outcome <- tryCatch({
    force(expr)
    "ok"
  }, error = function(e) paste("failed:", conditionMessage(e)))
  gctorture2(0)
  if (outcome != "ok") faults <<- faults + 1L
  cat(sprintf("%-52s %s (%.1f s)\n", label, outcome, proc.time()[["elapsed"]] - started))
}
quiet_run <- function(...) {
  suppressWarnings(forecasting_ga(..., progress = FALSE))
}

cat(sprintf("Every path with a garbage collection every %d allocations:\n", step))
budgets <- expand.grid(P = c(1, 3, 8), max_calls = c(8, 40), vectorized = c(FALSE, TRUE),
                       noisy = c(FALSE, TRUE))
for (i in seq_len(nrow(budgets))) {
  case <- budgets[i, ]
  if (case$max_calls < case$P) next
  torture(sprintf("budget: P %d, max_calls %d%s%s", case$P, case$max_calls,
                  if (case$vectorized) ", vectorized" else "", if (case$noisy) ", noisy" else ""),
          quiet_run(if (case$vectorized) sphere_rows else sphere, c(-1, -1), c(1, 1),
                    population_size = case$P, elitism = 0, max_calls = case$max_calls,
                    refine = FALSE, vectorized = case$vectorized, noisy = case$noisy))
}
torture("restarts and the refinement",
        quiet_run(sphere, c(-1, -1), c(1, 1), population_size = 4, max_calls = 150,
                  restart_after = 2))
torture("constraints and integer genes",
        quiet_run(function(x) sum((x - 0.3)^2), c(-2, -2), c(2, 2), population_size = 6,
                  max_calls = 120, integer = 2, constraints = function(x) x[1] + x[2] - 1))
torture("keep_evaluations, monitor, Hessian",
        quiet_run(sphere, c(-1, -1), c(1, 1), population_size = 4, max_calls = 80,
                  keep_evaluations = TRUE, hessian = TRUE, monitor = function(...) TRUE))
torture("a user forecast and suggestions",
        quiet_run(sphere, c(-1, -1), c(1, 1), population_size = 4, generations = 3,
                  forecast = function(genes, ancestry, steps, probability, window) genes * 0.5,
                  suggestions = c(0.5, 0.5), refine = FALSE))
torture("checkpoint, then continue from the file and the result", {
  first <- quiet_run(sphere, c(-1, -1), c(1, 1), population_size = 4, max_calls = 40,
                     checkpoint = checkpoint, checkpoint_every = 1, refine = FALSE)
  suppressWarnings(continue_run(checkpoint, max_calls = 60, progress = FALSE))
  suppressWarnings(continue_run(first, max_calls = 60, progress = FALSE))
})
torture("a failed run continued from last_run()", {
  calls <- 0
  failing <- function(x) {
    calls <<- calls + 1
    if (calls == 10) stop("once")
    sum(x^2)
  }
  try(quiet_run(failing, c(-1, -1), c(1, 1), population_size = 4, max_calls = 30,
                refine = FALSE), silent = TRUE)
  suppressWarnings(continue_run(last_run(), progress = FALSE))
})
torture("ask and tell", {
  opt <- forecasting_optimizer(c(-1, -1), c(1, 1), population_size = 4, max_calls = 24,
                               seed = 1)
  repeat {
    points <- ask(opt)
    if (nrow(points) == 0) break
    opt <- tell(opt, sphere_rows(points))
  }
  finish(opt)
})
unlink(checkpoint)
if (faults > 0) {
  cat(faults, "path(s) failed under the torture\n")
  quit(status = 1)
}
cat("every path ran under the torture\n")
