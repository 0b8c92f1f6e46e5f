# The last mile: what the local search makes of smooth fits at small
# budgets, and of problems that only a local search that learns the scaling
# finishes. Two sets, fixed here before any setting was chosen on them:
#
# - training (the refinement's solver, model size, steps and the share of a
#   round's calls its generations get were chosen on it): smooth fits of
#   this script's own making, least squares and likelihoods of 3-6
#   parameters (some with local minima), at 500, 1,000 and 2,000 calls;
#   Rosenbrock in 10 genes to 1e-6 and rotated ellipsoids of 10 and 16
#   genes (condition 1e6) to 1e-8, counting the calls to the target;
# - test (looked at once, after the choice): NIST StRD fits (needs the
#   NISTnls package) at the same budgets; the rotated ellipsoid of 20
#   genes to 1e-8, and the 4-parameter fits Rat43 and MGH09 to a relative
#   1e-6 of their certified residual sums of squares.
#
# Every optimiser spends the same counted budget through the wrapper of
# bench/common.R; the peers run with their defaults: multi-start L-BFGS-B,
# nloptr's MLSL (low-discrepancy starts, L-BFGS local searches) and CRS2,
# cmaes restarted from a new random point while the budget lasts. Run from
# the repository's folder after `make install`:
#
#   R_LIBS=.build/lib Rscript bench/quality/last_mile.R
#
# Settings: TAVELO_LAST_SET (training or test), TAVELO_LAST_SEEDS (an R
# expression, 1:5), TAVELO_LAST_CORES (the cores, all but one),
# TAVELO_LAST_OPTIMISERS (all), TAVELO_LAST_PATCH (an R expression run in
# a new environment before each tavelo run, whose bindings replace the
# tavelo namespace's own: a candidate rule), TAVELO_LAST_KINDS ("fit",
# "target" or both, "fit,target"),
# TAVELO_LAST_OUT (bench/results/last_mile_<set>.tsv).
suppressPackageStartupMessages({
  library(tavelo)
  library(parallel)
})
source("bench/common.R")

set_name <- environment_value("TAVELO_LAST_SET", "training")
seeds <- eval(parse(text = environment_value("TAVELO_LAST_SEEDS", "1:5")))
cores <- as.integer(environment_value("TAVELO_LAST_CORES", max(1, detectCores() - 1)))
patch <- environment_value("TAVELO_LAST_PATCH", "")
out <- environment_value("TAVELO_LAST_OUT", sprintf("bench/results/last_mile_%s.tsv", set_name))
fit_budgets <- c(500, 1000, 2000)
target_budget <- 1e5

# ---- problems ---------------------------------------------------------------
# A fit: its objective, box and the best value known (found below by many
# local searches from a grid of starts, and by nls() from the truth).
simulated <- function(seed, expr) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  set.seed(seed)
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  expr
}

least_squares <- function(model, x, y) function(b) sum((y - model(b, x))^2)

training_fits <- function() {
  x1 <- seq(0, 20, length.out = 40)
  logistic <- function(b, x) b[1] / (1 + exp(-(x - b[2]) / b[3]))
  y1 <- simulated(1, logistic(c(60, 9, 2.5), x1) + rnorm(40, sd = 2))
  x2 <- seq(0, 10, length.out = 50)
  biexp <- function(b, x) b[1] * exp(-b[2] * x) + b[3] * exp(-b[4] * x)
  y2 <- simulated(2, biexp(c(5, 1.6, 2, 0.15), x2) + rnorm(50, sd = 0.05))
  w <- simulated(3, rweibull(200, shape = 1.8, scale = 6))
  weibull <- function(b) -sum(dweibull(w, shape = b[1], scale = b[2], log = TRUE))
  x4 <- seq(0, 10, length.out = 60)
  peak <- function(b, x) b[1] + b[2] * exp(-(x - b[3])^2 / (2 * b[4]^2)) + b[5] * x
  y4 <- simulated(4, peak(c(1, 4, 6.3, 0.7, 0.2), x4) + rnorm(60, sd = 0.1))
  x5 <- seq(0, 12, length.out = 80)
  sines <- function(b, x) b[1] * sin(b[2] * x + b[3]) + b[4] * sin(b[5] * x + b[6])
  y5 <- simulated(5, sines(c(2, 1.3, 0.5, 1, 3.1, 2), x5) + rnorm(80, sd = 0.1))
  m <- simulated(6, c(rnorm(120, 2, 0.8), rnorm(80, 6, 1.5)))
  mixture <- function(b) {
    -sum(log(b[1] * dnorm(m, b[2], b[3]) + (1 - b[1]) * dnorm(m, b[4], b[5])))
  }
  x7 <- c(0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100)
  hill <- function(b, x) b[1] * x^b[3] / (b[2]^b[3] + x^b[3])
  y7 <- simulated(7, hill(c(80, 4, 1.4), x7) * exp(rnorm(10, sd = 0.05)))
  list(
    logistic3 = list(fn = least_squares(logistic, x1, y1), lower = c(0, 0, 0.1),
                     upper = c(200, 20, 10)),
    biexp4 = list(fn = least_squares(biexp, x2, y2), lower = c(0, 0, 0, 0),
                  upper = c(10, 5, 10, 5)),
    weibull2 = list(fn = weibull, lower = c(0.1, 0.1), upper = c(10, 30)),
    peak5 = list(fn = least_squares(peak, x4, y4), lower = c(-5, 0, 0, 0.05, -2),
                 upper = c(5, 10, 10, 5, 2)),
    sines6 = list(fn = least_squares(sines, x5, y5), lower = c(0, 0.1, 0, 0, 0.1, 0),
                  upper = c(5, 5, 2 * pi, 5, 5, 2 * pi)),
    mixture5 = list(fn = mixture, lower = c(0.05, -5, 0.1, -5, 0.1),
                    upper = c(0.95, 15, 5, 15, 5)),
    hill3 = list(fn = least_squares(hill, x7, y7), lower = c(0, 0.01, 0.1),
                 upper = c(300, 100, 5))
  )
}

nist_fits <- function() {
  if (!requireNamespace("NISTnls", quietly = TRUE)) stop("the test set needs NISTnls")
  nist <- function(name) {
    e <- new.env()
    utils::data(list = name, package = "NISTnls", envir = e)
    e[[name]]
  }
  fit <- function(model, data, certified, rss) {
    list(fn = least_squares(model, data$x, data$y), lower = pmin(10 * certified, 0),
         upper = pmax(10 * certified, 0), minimum = rss)
  }
  list(
    Misra1a = fit(function(b, x) b[1] * (1 - exp(-b[2] * x)), nist("Misra1a"),
                  c(2.3894212918E+02, 5.5015643181E-04), 1.2455138894E-01),
    Chwirut2 = fit(function(b, x) exp(-b[1] * x) / (b[2] + b[3] * x), nist("Chwirut2"),
                   c(1.6657666537E-01, 5.1653291286E-03, 1.2150007096E-02), 5.1304802941E+02),
    DanWood = fit(function(b, x) b[1] * x^b[2], nist("DanielWood"),
                  c(7.6886226176E-01, 3.8604055871), 4.3173084083E-03),
    Rat42 = fit(function(b, x) b[1] / (1 + exp(b[2] - b[3] * x)), nist("Ratkowsky2"),
                c(7.2462237576E+01, 2.6180768402, 6.7359200066E-02), 8.0565229338),
    MGH09 = fit(function(b, x) b[1] * (x^2 + x * b[2]) / (x^2 + x * b[3] + b[4]), nist("MGH09"),
                c(1.9280693458E-01, 1.9128232873E-01, 1.2305650693E-01, 1.3606233068E-01),
                3.0750560385E-04),
    Rat43 = fit(function(b, x) b[1] / ((1 + exp(b[2] - b[3] * x))^(1 / b[4])),
                nist("Ratkowsky3"),
                c(6.9964151270E+02, 5.2771253025, 7.5962938329E-01, 1.2792483859),
                8.7864049080E+03),
    Eckerle4 = fit(function(b, x) (b[1] / b[2]) * exp(-0.5 * ((x - b[3]) / b[2])^2),
                   nist("Eckerle4"), c(1.5543827178, 4.0888321754, 4.5154121844E+02),
                   1.4635887487E-03),
    Kirby2 = fit(function(b, x) (b[1] + b[2] * x + b[3] * x^2) / (1 + b[4] * x + b[5] * x^2),
                 nist("Kirby2"), c(1.6745063063, -1.3927397867E-01, 2.5961181191E-03,
                                   -1.7241811870E-03, 2.1664802578E-05), 3.9050739624)
  )
}

# The best value of a fit found by BOBYQA from a grid of starts over the box:
# the reference its errors are measured from (relative to it).
reference_minimum <- function(p) {
  set.seed(99)
  starts <- lapply(1:60, function(i) p$lower + runif(length(p$lower)) * (p$upper - p$lower))
  best <- Inf
  for (s in starts) {
    f <- function(x) {
      v <- p$fn(x)
      if (is.finite(v)) v else 1e300
    }
    r <- tryCatch(suppressWarnings(minqa::bobyqa(s, f, p$lower, p$upper,
                                                 control = list(rhobeg = 0.1 * min(p$upper - p$lower),
                                                                rhoend = 1e-12, maxfun = 1e5))),
                  error = function(e) NULL)
    if (!is.null(r) && r$fval < best) best <- r$fval
  }
  best
}

rosenbrock <- function(x) sum(100 * (x[-1] - x[-length(x)]^2)^2 + (1 - x[-length(x)])^2)
rotated_ellipsoid <- function(n) {
  rotation <- simulated(100 + n, qr.Q(qr(matrix(rnorm(n * n), n))))
  centre <- simulated(200 + n, runif(n, -4, 4))
  weights <- 10^(6 * (seq_len(n) - 1) / (n - 1))
  list(fn = function(x) {
    z <- rotation %*% (x - centre)
    sum(weights * z^2)
  }, lower = rep(-5, n), upper = rep(5, n), minimum = 0)
}

fits <- if (set_name == "training") training_fits() else nist_fits()
for (name in names(fits)) {
  if (is.null(fits[[name]]$minimum)) fits[[name]]$minimum <- reference_minimum(fits[[name]])
}
targets <- if (set_name == "training") {
  list(rosenbrock10 = list(fn = rosenbrock, lower = rep(-5, 10), upper = rep(5, 10),
                           minimum = 0, target = 1e-6),
       ellipsoid10 = c(rotated_ellipsoid(10), target = 1e-8),
       ellipsoid16 = c(rotated_ellipsoid(16), target = 1e-8))
} else {
  # The 4-parameter NIST fits to a relative 1e-6 of their certified RSS.
  to_relative <- function(fit) c(fit, target = 1e-6 * fit$minimum)
  list(ellipsoid20 = c(rotated_ellipsoid(20), target = 1e-8),
       Rat43 = to_relative(fits$Rat43), MGH09 = to_relative(fits$MGH09))
}

# ---- optimisers -------------------------------------------------------------
# A candidate rule: the bindings `patch` makes replace the namespace's own.
apply_patch <- function(patch) {
  rules <- new.env()
  eval(parse(text = patch), rules)
  for (name in ls(rules)) utils::assignInNamespace(name, rules[[name]], "tavelo")
}
random_start <- function(lower, upper) lower + stats::runif(length(lower)) * (upper - lower)
finite_or_huge <- function(f) function(x) {
  v <- f(x)
  if (is.finite(v)) v else .Machine$double.xmax
}

optimisers <- list(
  tavelo = function(f, lower, upper, budget, target) {
    if (nzchar(patch)) apply_patch(patch)
    forecasting_ga(f, lower, upper, max_calls = budget, target = target)
  },
  multistart_lbfgsb = function(f, lower, upper, budget, target) {
    peer_optimisers$multistart_lbfgsb(f, lower, upper, budget)
  },
  mlsl = function(f, lower, upper, budget, target) {
    nloptr::mlsl(random_start(lower, upper), finite_or_huge(f), lower = lower, upper = upper,
                 control = list(maxeval = budget, stopval = if (is.null(target)) -Inf else target))
  },
  crs2 = function(f, lower, upper, budget, target) {
    nloptr::crs2lm(random_start(lower, upper), finite_or_huge(f), lower, upper,
                   maxeval = budget, xtol_rel = 0)
  },
  cmaes = function(f, lower, upper, budget, target) {
    repeat {
      lambda <- 4 + floor(3 * log(length(lower)))
      cmaes::cma_es(random_start(lower, upper), finite_or_huge(f), lower = lower, upper = upper,
                    control = list(maxit = generations_for(budget, lambda),
                                   sigma = 0.3 * mean(upper - lower),
                                   stopfitness = if (is.null(target)) -Inf else target))
      if (!is.null(target)) next
    }
  }
)
chosen <- environment_value("TAVELO_LAST_OPTIMISERS", "")
if (nzchar(chosen)) optimisers <- optimisers[strsplit(chosen, ",")[[1]]]

# A fit ends at its budget; a target problem when the wrapper first sees a
# value within the target (its count then is the calls to the target).
run_one <- function(task) {
  p <- if (task$kind == "fit") fits[[task$problem]] else targets[[task$problem]]
  target <- if (task$kind == "target") p$minimum + p$target
  counting <- counting_fitness(p$fn, p$lower, p$upper, task$budget)
  reached <- NA_real_
  counted <- function(x) {
    value <- counting$fitness(x)
    if (!is.null(target) && is.na(reached) && value <= target) {
      reached <<- counting$count$calls
      stop(structure(class = c("budget_spent", "condition"),
                     list(message = "target reached", call = NULL)))
    }
    value
  }
  set.seed(task$seed)
  started <- proc.time()[["elapsed"]]
  failure <- NA_character_
  suppressWarnings(tryCatch(
    optimisers[[task$optimiser]](counted, p$lower, p$upper, task$budget, target),
    budget_spent = function(condition) NULL,
    error = function(e) failure <<- conditionMessage(e)))
  data.frame(problem = task$problem, kind = task$kind, budget = task$budget,
             optimiser = task$optimiser, seed = task$seed,
             error = (counting$count$best - p$minimum) / max(1, abs(p$minimum)),
             calls_to_target = reached, calls = counting$count$calls,
             outside = counting$count$outside, seconds = proc.time()[["elapsed"]] - started,
             failure = failure, stringsAsFactors = FALSE)
}

tasks <- rbind(
  expand.grid(seed = seeds, optimiser = names(optimisers), budget = fit_budgets,
              problem = names(fits), kind = "fit", stringsAsFactors = FALSE),
  expand.grid(seed = seeds, optimiser = names(optimisers), budget = target_budget,
              problem = names(targets), kind = "target", stringsAsFactors = FALSE))
kinds <- strsplit(environment_value("TAVELO_LAST_KINDS", "fit,target"), ",")[[1]]
tasks <- tasks[tasks$kind %in% kinds, ]
results <- do.call(rbind, mclapply(split(tasks, seq_len(nrow(tasks))), run_one,
                                   mc.cores = cores, mc.preschedule = FALSE))
write.table(results, out, sep = "\t", quote = FALSE, row.names = FALSE)
write_session(out)

# ---- report -----------------------------------------------------------------
failed <- results[!is.na(results$failure), ]
if (nrow(failed)) print(failed[, c("problem", "optimiser", "seed", "failure")])
cat("calls outside the box:", tapply(results$outside, results$optimiser, sum), "\n")
fit_rows <- results[results$kind == "fit", ]
if (nrow(fit_rows)) {
  fit_rows$error <- pmax(fit_rows$error, 0)
  medians <- aggregate(error ~ problem + budget + optimiser, fit_rows, median)
  wide <- reshape(medians, idvar = c("problem", "budget"), timevar = "optimiser",
                  direction = "wide")
  names(wide) <- sub("^error\\.", "", names(wide))
  cat("\nMedian relative error of the fits:\n")
  print(format(wide[order(wide$budget, wide$problem), ], digits = 2), row.names = FALSE)
  # Ranks of the median errors in each cell (ties share a rank), averaged
  # over the fits of each budget.
  ranked <- do.call(rbind, lapply(split(medians, medians[c("problem", "budget")], drop = TRUE),
                                  function(cell) {
    data.frame(budget = cell$budget, optimiser = cell$optimiser,
               rank = rank(signif(cell$error, 6)))
  }))
  mean_ranks <- aggregate(rank ~ budget + optimiser, ranked, mean)
  cat("\nMean rank of the median errors:\n")
  for (b in sort(unique(mean_ranks$budget))) {
    at <- mean_ranks[mean_ranks$budget == b, ]
    at <- at[order(at$rank), ]
    cat(" ", b, "calls:", paste(sprintf("%s %.2f", at$optimiser, at$rank), collapse = ", "), "\n")
  }
  peers <- setdiff(names(optimisers), "tavelo")
  if ("tavelo" %in% names(optimisers) && length(peers)) {
    best_peer <- apply(wide[, peers, drop = FALSE], 1, min)
    ratio <- (wide$tavelo + 1e-12) / (best_peer + 1e-12)
    cat("\ntavelo / best peer (median error, 1e-12 added): median",
        signif(stats::median(ratio), 3), "; cells worse than the best peer by 10x or more:",
        sum(ratio >= 10), "of", length(ratio), "\n")
  }
}
target_rows <- results[results$kind == "target", ]
if (nrow(target_rows)) {
  cat("\nCalls to the target (median over the seeds that reached it; reached of all):\n")
  summary_rows <- do.call(rbind, lapply(split(target_rows,
                                              target_rows[c("problem", "optimiser")], drop = TRUE),
                                        function(d) {
    data.frame(problem = d$problem[1], optimiser = d$optimiser[1],
               median_calls = stats::median(d$calls_to_target, na.rm = TRUE),
               reached = sum(!is.na(d$calls_to_target)), runs = nrow(d))
  }))
  print(summary_rows, row.names = FALSE)
}
