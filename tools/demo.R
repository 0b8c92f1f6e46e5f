# The README's demo: two classic test functions in 10 dimensions, minimised
# with and without the linear-trend forecast under fixed seeds, without the
# final refinement so that only the operators differ.
library(tavelo)

rastrigin <- function(x) 10 * length(x) + sum(x^2 - 10 * cos(2 * pi * x))
rosenbrock <- function(x) {
  sum(100 * (x[-1] - x[-length(x)]^2)^2 + (1 - x[-length(x)])^2)
}
problems <- list(
  Rastrigin = list(fitness = rastrigin, lower = rep(-5.12, 10), upper = rep(5.12, 10)),
  Rosenbrock = list(fitness = rosenbrock, lower = rep(-2.048, 10), upper = rep(2.048, 10))
)
operators <- list(identity = forecast_identity, linear_trend = forecast_linear_trend)

runs <- lapply(problems, function(problem) {
  lapply(operators, function(operator) {
    set.seed(2026)
    forecasting_ga(problem$fitness, problem$lower, problem$upper, forecast = operator,
                   generations = 500, refine = FALSE)
  })
})

best <- t(sapply(runs, function(pair) sapply(pair, `[[`, "fitness")))
cat("Best fitness after 500 generations (population 30, no refinement, seed 2026):\n")
print(signif(best, 4))

dir.create("demo-output", showWarnings = FALSE)
path <- file.path("demo-output", "convergence.png")
grDevices::png(path, width = 900, height = 400, res = 96)
graphics::par(mfrow = c(1, 2))
for (name in names(runs)) {
  best_per_generation <- sapply(runs[[name]], function(run) run$history$best)
  graphics::matplot(0:500, best_per_generation, type = "l", lty = 1,
                    col = c("firebrick", "black"), log = "y", main = name,
                    xlab = "Generation", ylab = "Best fitness")
  graphics::legend("topright", legend = c("identity", "linear trend"), lty = 1,
                   col = c("firebrick", "black"), bty = "n")
}
invisible(grDevices::dev.off())
cat("Convergence plot written to", path, "\n")
