# Real model fits: nonlinear least squares on R's Puromycin data (treated)
# and on NIST's StRD problems as the NISTnls package ships them, minimising
# the residual sum of squares within a box. A run solves a problem when its
# RSS is within a relative 1e-4 of the certified one (4 significant figures).
# Every optimiser spends the same budget through one counting wrapper (see
# bench/quality/quality.R); nls() starts from NIST's first start values. Run from the
# repository's folder after `make install`:
#
#   R_LIBS=.build/lib Rscript bench/quality/model_fits.R
#
# Settings: TAVELO_FITS_SEEDS (an R expression, 1:10), TAVELO_FITS_BUDGETS
# (20000,100000), TAVELO_FITS_CORES (cores - 1), TAVELO_FITS_PROBLEMS (all),
# TAVELO_FITS_TAVELO (a list of forecasting_ga() settings to compare).
suppressPackageStartupMessages({
  library(tavelo)
  library(parallel)
})

source("bench/common.R")
seeds <- eval(parse(text = environment_value("TAVELO_FITS_SEEDS", "1:10")))
budgets <- as.numeric(strsplit(environment_value("TAVELO_FITS_BUDGETS", "20000,100000"), ",")[[1]])
cores <- as.integer(environment_value("TAVELO_FITS_CORES", max(1, detectCores() - 1)))
tavelo_settings <- eval(parse(text = environment_value("TAVELO_FITS_TAVELO",
                                                       "list(tavelo = list())")))

nist <- function(name) {
  e <- new.env()
  utils::data(list = name, package = "NISTnls", envir = e)
  e[[name]]
}

# Each problem: the model as a function of the parameters and the data, the
# data, NIST's first start values, the certified parameters and RSS. The box
# is [0, 10 x certified value] for every parameter (sign-aware).
problem <- function(model, data, start, certified, rss) {
  upper <- pmax(10 * certified, 0)
  lower <- pmin(10 * certified, 0)
  list(model = model, data = data, start = start, certified = certified, rss = rss,
       lower = lower, upper = upper,
       fn = function(b) sum((data$y - model(b, data$x))^2))
}
puromycin <- subset(datasets::Puromycin, state == "treated")
problems <- list(
  Puromycin = problem(function(b, x) b[1] * x / (b[2] + x),
                      data.frame(x = puromycin$conc, y = puromycin$rate),
                      c(200, 0.1), c(212.68370711, 0.06412123), 1195.449),
  Misra1a = problem(function(b, x) b[1] * (1 - exp(-b[2] * x)), nist("Misra1a"),
                    c(500, 1e-4), c(2.3894212918E+02, 5.5015643181E-04), 1.2455138894E-01),
  Chwirut2 = problem(function(b, x) exp(-b[1] * x) / (b[2] + b[3] * x), nist("Chwirut2"),
                     c(0.1, 0.01, 0.02), c(1.6657666537E-01, 5.1653291286E-03, 1.2150007096E-02),
                     5.1304802941E+02),
  DanWood = problem(function(b, x) b[1] * x^b[2], nist("DanielWood"), c(1, 5),
                    c(7.6886226176E-01, 3.8604055871), 4.3173084083E-03),
  Misra1b = problem(function(b, x) b[1] * (1 - (1 + b[2] * x / 2)^(-2)), nist("Misra1b"),
                    c(500, 1e-4), c(3.3799746163E+02, 3.9039091287E-04), 7.5464681533E-02),
  Kirby2 = problem(function(b, x) (b[1] + b[2] * x + b[3] * x^2) / (1 + b[4] * x + b[5] * x^2),
                   nist("Kirby2"), c(2, -0.1, 0.003, -0.001, 1e-5),
                   c(1.6745063063, -1.3927397867E-01, 2.5961181191E-03, -1.7241811870E-03,
                     2.1664802578E-05), 3.9050739624),
  Rat42 = problem(function(b, x) b[1] / (1 + exp(b[2] - b[3] * x)), nist("Ratkowsky2"),
                  c(100, 1, 0.1), c(7.2462237576E+01, 2.6180768402, 6.7359200066E-02),
                  8.0565229338),
  MGH09 = problem(function(b, x) b[1] * (x^2 + x * b[2]) / (x^2 + x * b[3] + b[4]),
                  nist("MGH09"), c(25, 39, 41.5, 39),
                  c(1.9280693458E-01, 1.9128232873E-01, 1.2305650693E-01, 1.3606233068E-01),
                  3.0750560385E-04),
  Thurber = problem(function(b, x) (b[1] + b[2] * x + b[3] * x^2 + b[4] * x^3) /
                      (1 + b[5] * x + b[6] * x^2 + b[7] * x^3), nist("Thurber"),
                    c(1000, 1000, 400, 40, 0.7, 0.3, 0.03),
                    c(1.2881396800E+03, 1.4910792535E+03, 5.8323836877E+02, 7.5416644291E+01,
                      9.6629502864E-01, 3.9797285797E-01, 4.9727297349E-02), 5.6427082397E+03),
  Rat43 = problem(function(b, x) b[1] / ((1 + exp(b[2] - b[3] * x))^(1 / b[4])), nist("Ratkowsky3"),
                  c(100, 10, 1, 1),
                  c(6.9964151270E+02, 5.2771253025, 7.5962938329E-01, 1.2792483859),
                  8.7864049080E+03),
  Eckerle4 = problem(function(b, x) (b[1] / b[2]) * exp(-0.5 * ((x - b[3]) / b[2])^2),
                     nist("Eckerle4"), c(1, 10, 500),
                     c(1.5543827178, 4.0888321754, 4.5154121844E+02), 1.4635887487E-03),
  MGH10 = problem(function(b, x) b[1] * exp(b[2] / (x + b[3])), nist("MGH10"),
                  c(2, 400000, 25000), c(5.6096364710E-03, 6.1813463463E+03, 3.4522363462E+02),
                  8.7945855171E+01),
  Bennett5 = problem(function(b, x) b[1] * (b[2] + x)^(-1 / b[3]), nist("Bennett5"),
                     c(-2000, 50, 0.8), c(-2.5235058043E+03, 4.6736564644E+01, 9.3218483193E-01),
                     5.2404744073E-04)
)
chosen <- environment_value("TAVELO_FITS_PROBLEMS", "")
if (nzchar(chosen)) problems <- problems[strsplit(chosen, ",")[[1]]]

# The certified RSS must be what the data and the model give at the
# certified parameters, or the problem is written down wrongly.
for (name in names(problems)) {
  p <- problems[[name]]
  at_certified <- p$fn(p$certified)
  if (abs(at_certified - p$rss) > 1e-6 * p$rss) {
    stop(name, ": the RSS at the certified values is ", at_certified, ", not ", p$rss)
  }
}

optimisers <- c(lapply(tavelo_settings, tavelo_runner), de_peers)

run_one <- function(task) {
  p <- problems[[task$problem]]
  counting <- counting_fitness(p$fn, p$lower, p$upper, task$budget)
  counted <- counting$fitness
  count <- counting$count
  set.seed(task$seed)
  started <- proc.time()[["elapsed"]]
  failure <- NA_character_
  suppressWarnings(tryCatch(optimisers[[task$optimiser]](counted, p$lower, p$upper, task$budget),
           budget_spent = function(condition) NULL,
           error = function(e) failure <<- conditionMessage(e)))
  data.frame(problem = task$problem, budget = task$budget, optimiser = task$optimiser,
             seed = task$seed, rss = count$best,
             solved = (count$best - p$rss) <= 1e-4 * p$rss, outside = count$outside,
             seconds = proc.time()[["elapsed"]] - started, failure = failure)
}

tasks <- expand.grid(seed = seeds, optimiser = names(optimisers), budget = budgets,
                     problem = names(problems), stringsAsFactors = FALSE)
results <- do.call(rbind, mclapply(split(tasks, seq_len(nrow(tasks))), run_one,
                                   mc.cores = cores, mc.preschedule = FALSE))
write.table(results, environment_value("TAVELO_FITS_OUT", "bench/results/model_fits.tsv"),
            sep = "\t", quote = FALSE, row.names = FALSE)
write_session(environment_value("TAVELO_FITS_OUT", "bench/results/model_fits.tsv"))

nls_from_start <- vapply(names(problems), function(name) {
  p <- problems[[name]]
  model <- p$model
  fit <- tryCatch(stats::nls(y ~ model(b, x), data = p$data, start = list(b = p$start),
                             control = stats::nls.control(maxiter = 1000)),
                  error = function(e) NULL)
  if (is.null(fit)) return(NA_real_)
  deviance(fit)
}, numeric(1))

solved <- aggregate(solved ~ problem + budget + optimiser, results, sum)
table <- reshape(solved, idvar = c("problem", "budget"), timevar = "optimiser",
                 direction = "wide")
names(table) <- sub("^solved\\.", "", names(table))
table$nls_from_start <- ifelse(is.na(nls_from_start[table$problem]), "failed",
                               ifelse(abs(nls_from_start[table$problem] -
                                            vapply(problems[table$problem], `[[`, 1, "rss")) <=
                                        1e-4 * vapply(problems[table$problem], `[[`, 1, "rss"),
                                      "solved", "missed"))
cat("Runs (of", length(seeds), "seeds) that reached the certified RSS to 4 significant figures:\n")
print(table[order(table$problem, table$budget), ], row.names = FALSE)
totals <- aggregate(solved ~ budget + optimiser, results, sum)
cat("\nSolved in all:\n")
print(reshape(totals, idvar = "budget", timevar = "optimiser", direction = "wide"), row.names = FALSE)
# The Puromycin fit with forecasting_ga()'s defaults alone (no budget: 500
# generations of 50 and the refinement), as a user would first try it.
puromycin_defaults <- vapply(seeds, function(seed) {
  p <- problems$Puromycin
  set.seed(seed)
  forecasting_ga(p$fn, p$lower, p$upper)$fitness
}, numeric(1))
cat("\nPuromycin with the defaults and no budget, RSS per seed:",
    paste(signif(puromycin_defaults, 7), collapse = " "),
    "\n  reached 1195.449 (4 significant figures) in",
    sum(signif(puromycin_defaults, 4) == signif(1195.449, 4)), "of", length(seeds), "seeds\n")

cat("\nFitness calls outside the box:", paste(names(tapply(results$outside, results$optimiser, sum)),
                                            tapply(results$outside, results$optimiser, sum),
                                            collapse = ", "), "\n")
failed <- results[!is.na(results$failure), ]
if (nrow(failed) > 0) {
  cat("\nFailed runs:\n")
  print(unique(failed[, c("problem", "optimiser", "failure")]), row.names = FALSE)
}
