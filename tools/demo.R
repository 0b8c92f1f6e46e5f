# The README's demo: what a user gets from the shipped defaults with a budget
# of fitness calls, beside DEoptim with its own defaults when it is
# installed. Three problems (Rastrigin and Rosenbrock in 10 dimensions, a
# logistic growth curve fitted to the first orange tree), 5 seeds, 20,000
# calls each; the best value per run, and a plot of the best value so far
# against the calls made, seed 1.
library(tavelo)

rastrigin <- function(x) 10 * length(x) + sum(x^2 - 10 * cos(2 * pi * x))
rosenbrock <- function(x) {
  sum(100 * (x[-1] - x[-length(x)]^2)^2 + (1 - x[-length(x)])^2)
}
tree <- Orange[Orange$Tree == 1, ]
orange_rss <- function(p) {
  sum((tree$circumference - p[1] / (1 + exp((p[2] - tree$age) / p[3])))^2)
}
problems <- list(
  Rastrigin = list(fitness = rastrigin, lower = rep(-5.12, 10), upper = rep(5.12, 10),
                   best = 0),
  Rosenbrock = list(fitness = rosenbrock, lower = rep(-2.048, 10), upper = rep(2.048, 10),
                    best = 0),
  `Orange fit` = list(fitness = orange_rss, lower = c(50, 100, 50), upper = c(400, 1500, 1000),
                      best = 176.99486168)
)
seeds <- 1:5
budget <- 20000
have_peer <- requireNamespace("DEoptim", quietly = TRUE)

# Every value the fitness returned, in order, for the plot.
recording <- function(fitness) {
  values <- numeric(0)
  list(fitness = function(x) {
    value <- fitness(x)
    values[length(values) + 1L] <<- value
    value
  }, values = function() values)
}

run_tavelo <- function(problem, seed) {
  recorder <- recording(problem$fitness)
  set.seed(seed)
  result <- forecasting_ga(recorder$fitness, problem$lower, problem$upper, max_calls = budget)
  list(best = result$fitness, values = recorder$values())
}

# DEoptim's defaults (10 members per gene) with as many generations as the
# budget pays for.
run_deoptim <- function(problem, seed) {
  recorder <- recording(problem$fitness)
  set.seed(seed)
  members <- 10 * length(problem$lower)
  result <- DEoptim::DEoptim(recorder$fitness, problem$lower, problem$upper,
                             DEoptim::DEoptim.control(NP = members,
                                                      itermax = budget %/% members - 1,
                                                      trace = FALSE))
  list(best = result$optim$bestval, values = recorder$values())
}

optimisers <- list(tavelo = run_tavelo)
if (have_peer) optimisers$DEoptim <- run_deoptim
runs <- lapply(problems, function(problem) {
  lapply(optimisers, function(optimise) lapply(seeds, function(seed) optimise(problem, seed)))
})

cat("Best value over", length(seeds), "seeds,", format(budget, big.mark = ","),
    "fitness calls each (median, and the worst seed):\n")
rows <- lapply(names(runs), function(name) {
  unlist(lapply(runs[[name]], function(per_seed) {
    error <- sapply(per_seed, `[[`, "best") - problems[[name]]$best
    c(median = median(error), worst = max(error))
  }))
})
table <- do.call(rbind, rows)
dimnames(table) <- list(names(runs), sub("[.]", " ", colnames(table)))
print(signif(table, 3))
cat("(the Orange fit's values less its least residual sum of squares, 176.99486168)\n")
if (!have_peer) cat("DEoptim is not installed: install it to see it beside tavelo.\n")

dir.create("demo-output", showWarnings = FALSE)
path <- file.path("demo-output", "convergence.png")
grDevices::png(path, width = 1200, height = 400, res = 96)
graphics::par(mfrow = c(1, length(runs)))
colours <- c(tavelo = "black", DEoptim = "firebrick")
for (name in names(runs)) {
  so_far <- lapply(runs[[name]], function(per_seed) {
    pmax(cummin(per_seed[[1]]$values) - problems[[name]]$best, 1e-12)
  })
  graphics::plot(NULL, xlim = c(1, budget), ylim = range(unlist(so_far)), log = "y",
                 main = name, xlab = "Fitness calls", ylab = "Best so far (less the optimum)")
  for (optimiser in names(so_far)) {
    graphics::lines(seq_along(so_far[[optimiser]]), so_far[[optimiser]],
                    col = colours[[optimiser]])
  }
  graphics::legend("topright", legend = names(so_far), lty = 1, col = colours[names(so_far)],
                   bty = "n")
}
invisible(grDevices::dev.off())
cat("Convergence plot (seed 1):", path, "\n")
