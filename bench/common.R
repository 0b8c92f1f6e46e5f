# What the benchmark scripts share: the session written beside each result,
# settings from the environment and the counting wrapper every optimiser's
# fitness goes through.

# The R session a result was made in, beside the result file: `path`'s name
# with its extension replaced by "_session.txt".
write_session <- function(path) {
  writeLines(utils::capture.output(utils::sessionInfo()),
             sub("\\.[a-z]+$", "_session.txt", path))
}

environment_value <- function(name, default) {
  value <- Sys.getenv(name)
  if (nzchar(value)) value else default
}

# The fitness as every optimiser sees it, and what it counts: calls, calls
# outside the box and the best value of the first `budget` calls. At the
# budget it ends the optimiser with a `budget_spent` condition, or, for an
# optimiser that cannot be ended so (`soft`), answers the largest double.
counting_fitness <- function(fn, lower, upper, budget, soft = FALSE) {
  count <- new.env()
  count$calls <- 0
  count$outside <- 0
  count$best <- Inf
  fitness <- function(x) {
    if (count$calls >= budget) {
      if (soft) return(.Machine$double.xmax)
      stop(structure(class = c("budget_spent", "condition"),
                     list(message = "budget spent", call = NULL)))
    }
    count$calls <- count$calls + 1
    if (any(x < lower | x > upper)) count$outside <- count$outside + 1
    value <- fn(x)
    if (is.finite(value) && value < count$best) count$best <- value
    value
  }
  list(fitness = fitness, count = count)
}

# Iteration limits well beyond what a budget allows (not infinite: GA and the
# DE packages allocate per iteration), so that the budget decides.
generations_for <- function(budget, population) ceiling(2 * budget / population) + 10

# The two differential-evolution peers, with their defaults otherwise.
de_peers <- list(
  DEoptim = function(f, lower, upper, budget) {
    DEoptim::DEoptim(f, lower, upper, DEoptim::DEoptim.control(
      itermax = generations_for(budget, 10 * length(lower)), trace = FALSE))
  },
  RcppDE = function(f, lower, upper, budget) {
    RcppDE::DEoptim(f, lower, upper, RcppDE::DEoptim.control(
      itermax = generations_for(budget, 50), trace = FALSE))
  }
)

# ---- the optimisers -----------------------------------------------------
# Each runs `f` (the counting wrapper) within the bounds until the wrapper
# ends it at the budget or the optimiser stops by itself. Settings: each
# package's defaults, with iteration limits set well beyond what the budget
# allows (not to infinity: GA and the DE packages allocate per iteration), so
# that the budget decides, and the box enforced where that is an option
# (rgenoud's default lets points leave it). cma_es's step size is set to 0.3
# of the range, as its default of 0.5 ignores the bounds. rgenoud cannot be
# ended by a condition (its C++ code crashes), so after the budget its
# fitness only answers the largest double until its generation limit.
# A setting given as a function is a rule of the number of genes.
tavelo_runner <- function(settings) {
  function(f, lower, upper, budget) {
    if (!is.null(settings$.options)) options(settings$.options)
    settings$.options <- NULL
    settings <- lapply(settings, function(s) {
      if (is.function(s) && !identical(s, tavelo::forecast_identity)) s(length(lower)) else s
    })
    do.call(tavelo::forecasting_ga, c(list(f, lower, upper, max_calls = budget), settings))
  }
}

peer_optimisers <- list(
  GA = function(f, lower, upper, budget) {
    GA::ga(type = "real-valued", fitness = function(x) -f(x), lower = lower, upper = upper,
           maxiter = generations_for(budget, 50), run = 1e9, monitor = FALSE)
  },
  GA_optim = function(f, lower, upper, budget) {
    GA::ga(type = "real-valued", fitness = function(x) -f(x), lower = lower, upper = upper,
           maxiter = generations_for(budget, 50), run = 1e9, monitor = FALSE, optim = TRUE)
  },
  DEoptim = de_peers$DEoptim,
  RcppDE = de_peers$RcppDE,
  rgenoud = function(f, lower, upper, budget) {
    rgenoud::genoud(f, nvars = length(lower), Domains = cbind(lower, upper),
                    boundary.enforcement = 2, max.generations = generations_for(budget, 1000),
                    wait.generations = 1e6, hard.generation.limit = TRUE, BFGS = FALSE,
                    print.level = 0)
  },
  rgenoud_BFGS = function(f, lower, upper, budget) {
    rgenoud::genoud(f, nvars = length(lower), Domains = cbind(lower, upper),
                    boundary.enforcement = 2, max.generations = generations_for(budget, 1000),
                    wait.generations = 1e6, hard.generation.limit = TRUE, BFGS = TRUE,
                    print.level = 0)
  },
  GenSA = function(f, lower, upper, budget) {
    GenSA::GenSA(fn = f, lower = lower, upper = upper,
                 control = list(max.call = budget, verbose = FALSE))
  },
  cmaes = function(f, lower, upper, budget) {
    start <- lower + stats::runif(length(lower)) * (upper - lower)
    lambda <- 4 + floor(3 * log(length(lower)))
    cmaes::cma_es(start, f, lower = lower, upper = upper,
                  control = list(maxit = generations_for(budget, lambda),
                                 sigma = 0.3 * mean(upper - lower)))
  },
  genalg = function(f, lower, upper, budget) {
    genalg::rbga(stringMin = lower, stringMax = upper, iters = generations_for(budget, 200),
                 evalFunc = f)
  },
  # L-BFGS-B from uniform random starts until the budget is spent, the
  # baseline every population method must beat.
  multistart_lbfgsb = function(f, lower, upper, budget) {
    # A start where L-BFGS-B gives up (a value it cannot difference) is
    # followed by the next; the budget's condition is no error and ends it.
    repeat {
      start <- lower + stats::runif(length(lower)) * (upper - lower)
      tryCatch(stats::optim(start, function(x) {
        value <- f(pmin(pmax(x, lower), upper))
        if (is.finite(value)) value else .Machine$double.xmax
      }, method = "L-BFGS-B", lower = lower, upper = upper), error = function(e) NULL)
    }
  }
)
soft_budget <- c("rgenoud", "rgenoud_BFGS")
peer_packages <- c(GA = "GA", GA_optim = "GA", DEoptim = "DEoptim", RcppDE = "RcppDE",
                   rgenoud = "rgenoud", rgenoud_BFGS = "rgenoud", GenSA = "GenSA",
                   cmaes = "cmaes", genalg = "genalg", multistart_lbfgsb = "stats")

# The peers whose packages are installed, each skipped one said.
installed_peers <- function() {
  peers <- peer_optimisers
  for (name in names(peers)) {
    if (!requireNamespace(peer_packages[[name]], quietly = TRUE)) {
      cat("skipped", name, ": package", peer_packages[[name]], "is not installed\n")
      peers[[name]] <- NULL
    }
  }
  peers
}

# ---- one run ----------------------------------------------------------------
# `task` names the problem (a function of the dimension in `problems` that
# gives fn, lower, upper and minimum), the dimension, budget, optimiser and
# seed; the row of results it makes.
run_task <- function(task, problems, optimisers) {
  problem <- problems[[task$problem]](task$dimension)
  budget <- task$budget
  counting <- counting_fitness(problem$fn, problem$lower, problem$upper, budget,
                               soft = task$optimiser %in% soft_budget)
  counted <- counting$fitness
  count <- counting$count
  set.seed(task$seed)
  failure <- NA_character_
  started <- proc.time()[["elapsed"]]
  tryCatch({
    result <- optimisers[[task$optimiser]](counted, problem$lower, problem$upper, budget)
    if (inherits(result, "forecasting_ga")) {
      # tavelo returns what it found: it must be in the box and be the best
      # value its calls saw.
      inside <- all(result$solution >= problem$lower & result$solution <= problem$upper)
      if (!inside || result$fitness != count$best) failure <- "returned solution disagrees"
    }
    NA
  }, budget_spent = function(condition) NA,
     error = function(e) { failure <<- conditionMessage(e); NA })
  data.frame(problem = task$problem, dimension = task$dimension, budget = budget,
             optimiser = task$optimiser, seed = task$seed,
             error = count$best - problem$minimum, calls = count$calls,
             outside = count$outside, seconds = proc.time()[["elapsed"]] - started,
             failure = failure, stringsAsFactors = FALSE)
}

# `results` with the rows of earlier results files (`files`, comma-separated)
# for the optimisers `results` does not have: a run of one optimiser reported
# beside the peers' earlier runs.
with_earlier_results <- function(results, files) {
  for (file in strsplit(files, ",")[[1]]) {
    before <- utils::read.delim(file, stringsAsFactors = FALSE)
    results <- rbind(results, before[!before$optimiser %in% results$optimiser, names(results)])
  }
  results
}

# The peers as the timing scripts run them: `P` members for `g` generations
# (DE: `NP`, `itermax`) on `f` in the box [-b, b]^L, their defaults
# otherwise, and what each returns (so that a run's result is used).
timed_peer_runners <- list(
  DEoptim = function(f, L, b, P, g) {
    DEoptim::DEoptim(f, rep(-b, L), rep(b, L),
                     DEoptim::DEoptim.control(NP = P, itermax = g, trace = FALSE))$optim
  },
  RcppDE = function(f, L, b, P, g) {
    RcppDE::DEoptim(f, rep(-b, L), rep(b, L),
                    RcppDE::DEoptim.control(NP = P, itermax = g, trace = FALSE))$optim
  },
  GA = function(f, L, b, P, g) {
    GA::ga(type = "real-valued", fitness = function(x) -f(x), lower = rep(-b, L),
           upper = rep(b, L), popSize = P, maxiter = g, run = g, monitor = FALSE)@solution
  },
  genalg = function(f, L, b, P, g) {
    genalg::rbga(stringMin = rep(-b, L), stringMax = rep(b, L), popSize = P, iters = g,
                 evalFunc = f)$population
  }
)

# The fitness of a constrained `problem` (its `fn`, `g` and `best`), noting
# the first call at which it was given a feasible point within a relative
# 1e-4 of the best known value.
watched <- function(problem) {
  calls <- 0
  first <- NA_real_
  list(fitness = function(x) {
    calls <<- calls + 1
    value <- problem$fn(x)
    if (is.na(first) && isTRUE(all(problem$g(x) <= 0)) &&
        (value - problem$best) / abs(problem$best) <= 1e-4) {
      first <<- calls
    }
    value
  }, first = function() first)
}
