# What the shipped defaults do with a budget of fitness calls: how many calls
# go to points already scored, whether the budget is spent exactly, how soon
# a target is reached, and what a noisy fitness's answer is worth. Each check
# prints its figures and whether it holds. Run from the repository's folder
# after `make install`:
#
#   R_LIBS=.build/lib Rscript bench/quality/answers.R
#
# Writes bench/results/answers.txt (this output) and answers_session.txt.
suppressPackageStartupMessages(library(tavelo))
source("bench/common.R")
out_file <- environment_value("TAVELO_ANSWERS_OUT", "bench/results/answers.txt")
dir.create(dirname(out_file), showWarnings = FALSE, recursive = TRUE)
sink(out_file, split = TRUE)

# The fitness with every call recorded: the number of calls, the distinct
# points (bit for bit) and the calls outside the bounds.
recorded <- function(fn, lower, upper) {
  seen <- new.env(hash = TRUE, parent = emptyenv())
  count <- new.env()
  count$calls <- 0
  count$outside <- 0
  list(fitness = function(x) {
    count$calls <- count$calls + 1
    if (any(x < lower | x > upper)) count$outside <- count$outside + 1
    assign(paste(sprintf("%a", x), collapse = " "), TRUE, envir = seen)
    fn(x)
  }, calls = function() count$calls, distinct = function() length(ls(seen)),
  outside = function() count$outside)
}
verdict <- function(ok) if (isTRUE(ok)) "holds" else "DOES NOT HOLD"

cat("1. The 3-parameter logistic fit of Orange tree 1, defaults, max_calls = 20000\n")
tree <- subset(datasets::Orange, Tree == 1)
rss <- function(p) sum((tree$circumference - p[1] / (1 + exp(-(tree$age - p[2]) / p[3])))^2)
for (seed in 1:5) {
  fit <- recorded(rss, c(0, 0, 1), c(1000, 2000, 1000))
  set.seed(seed)
  result <- forecasting_ga(fit$fitness, c(0, 0, 1), c(1000, 2000, 1000), max_calls = 20000)
  share <- fit$distinct() / fit$calls()
  cat(sprintf("   seed %d: %d calls, %d distinct (%.2f%%), %d outside, RSS %.4f, %s\n", seed,
              fit$calls(), fit$distinct(), 100 * share, fit$outside(), result$fitness,
              verdict(share >= 0.95 && round(result$fitness, 4) == 176.9949 &&
                        fit$calls() == 20000 && fit$outside() == 0)))
}

cat("\n2. Rosenbrock, 10 genes, [-5, 5], max_calls = 1e5, target = 1e-6: calls to the target\n")
rosenbrock <- function(x) sum(100 * (x[-1] - x[-length(x)]^2)^2 + (1 - x[-length(x)])^2)
calls <- vapply(1:5, function(seed) {
  set.seed(seed)
  result <- forecasting_ga(rosenbrock, rep(-5, 10), rep(5, 10), max_calls = 1e5, target = 1e-6)
  stopifnot(result$fitness <= 1e-6)
  result$fitness_calls
}, numeric(1))
cat("   calls:", calls, "| median", stats::median(calls), "|",
    verdict(stats::median(calls) <= 20000), "(at most 20,000)\n")

cat("\n3. The budget spent exactly, and no call outside the box (4 functions x 3 budgets x 3 seeds)\n")
functions <- list(
  sphere = function(x) sum(x^2),
  rastrigin = function(x) 10 * length(x) + sum(x^2 - 10 * cos(2 * pi * x)),
  rosenbrock = rosenbrock,
  ackley = function(x) -20 * exp(-0.2 * sqrt(mean(x^2))) - exp(mean(cos(2 * pi * x))) + 20 +
    exp(1))
rows <- list()
for (name in names(functions)) for (budget in c(500, 3000, 20000)) for (seed in 1:3) {
  fit <- recorded(functions[[name]], rep(-5, 5), rep(5, 5))
  set.seed(seed)
  result <- forecasting_ga(fit$fitness, rep(-5, 5), rep(5, 5), max_calls = budget)
  rows[[length(rows) + 1]] <- data.frame(
    fn = name, budget = budget, seed = seed, calls = fit$calls(), distinct = fit$distinct(),
    outside = fit$outside(), restarts = result$restarts, stop = result$stop_reason,
    refinement = result$refine_status)
}
spent <- do.call(rbind, rows)
print(aggregate(cbind(calls, distinct, outside, restarts) ~ fn + budget, spent, mean),
      row.names = FALSE)
cat("   every run spent its budget:", verdict(all(spent$calls == spent$budget)),
    "| calls outside the box:", sum(spent$outside),
    "| calls on points already scored:", sum(spent$calls - spent$distinct), "\n")

cat("\n4. Noisy sphere, 10 genes, [-5, 5], noise sd 0.01, 25000 calls, seeds 1-5\n")
noisy_sphere <- function(x) sum(x^2) + stats::rnorm(1, sd = 0.01)
noisy <- do.call(rbind, lapply(1:5, function(seed) {
  set.seed(seed)
  ours <- forecasting_ga(noisy_sphere, rep(-5, 10), rep(5, 10), max_calls = 25000, noisy = TRUE)
  set.seed(seed)
  plain <- forecasting_ga(noisy_sphere, rep(-5, 10), rep(5, 10), max_calls = 25000)
  # RcppDE with its defaults (50 members) and as many generations as fill
  # the budget: its initial population and 499 generations are 25000 calls.
  peer <- if (requireNamespace("RcppDE", quietly = TRUE)) {
    set.seed(seed)
    # (It warns that 50 members are few for 10 genes; they are its default.)
    best <- suppressWarnings(RcppDE::DEoptim(
      noisy_sphere, rep(-5, 10), rep(5, 10),
      RcppDE::DEoptim.control(itermax = 499, trace = FALSE)))$optim$bestmem
    sum(best^2)
  } else NA
  data.frame(seed = seed, noisy_true = sum(ours$solution^2), noisy_reported = ours$fitness,
             default_true = sum(plain$solution^2), default_reported = plain$fitness,
             RcppDE_true = peer)
}))
print(noisy, row.names = FALSE, digits = 3)
cat("   median true value: noisy", signif(stats::median(noisy$noisy_true), 3), "| default",
    signif(stats::median(noisy$default_true), 3), "| RcppDE",
    signif(stats::median(noisy$RcppDE_true), 3), "\n")
cat("   median |reported - true|: noisy",
    signif(stats::median(abs(noisy$noisy_reported - noisy$noisy_true)), 3), "| default",
    signif(stats::median(abs(noisy$default_reported - noisy$default_true)), 3),
    "| within half the noise sd:",
    verdict(stats::median(abs(noisy$noisy_reported - noisy$noisy_true)) <= 0.005), "\n")
cat("   no worse than RcppDE:",
    verdict(stats::median(noisy$noisy_true) <= stats::median(noisy$RcppDE_true)), "\n")
sink()
write_session(out_file)
