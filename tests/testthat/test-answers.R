# What a run returns: points within the bounds, the budget of fitness calls,
# the best chromosome of the whole run and the final refinement.

recording <- function(f) {
  seen <- new.env()
  seen$points <- list()
  list(seen = seen, fitness = function(x) {
    seen$points[[length(seen$points) + 1]] <- x
    f(x)
  })
}
sphere <- function(x) sum(x^2)

test_that("no fitness call and no answer leaves the box, whatever the forecast returns", {
  wild <- list(
    far = function(genes, ...) genes + 1e9,
    infinite = function(genes, ...) ifelse(seq_along(genes) %% 2 == 0, Inf, -Inf),
    missing = function(genes, ...) rep(NA_real_, length(genes)),
    not_a_number = function(genes, ...) c(NaN, genes[-1] * 1e6),
    logical = function(genes, ...) rep(NA, length(genes))
  )
  lower <- c(-1, 0, 2)
  upper <- c(1, 0.5, 2)
  for (name in names(wild)) {
    for (vectorized in c(FALSE, TRUE)) {
      r <- recording(if (vectorized) function(m) rowSums((m - 0.3)^2) else function(x) sum((x - 0.3)^2))
      set.seed(1)
      result <- forecasting_ga(r$fitness, lower, upper, forecast = wild[[name]],
                               population_size = 6, generations = 8, vectorized = vectorized)
      points <- do.call(rbind, r$seen$points)
      label <- paste(name, if (vectorized) "vectorized" else "per chromosome")
      expect_true(all(t(points) >= lower & t(points) <= upper), label = label)
      expect_true(all(t(result$population) >= lower & t(result$population) <= upper), label = label)
      expect_true(all(result$solution >= lower & result$solution <= upper), label = label)
    }
  }
})

test_that("a forecast of another length or kind than one number per gene is refused", {
  cases <- list(
    longer = list(function(genes, ...) c(genes, 0.5),
                  "the forecast function returned 4 values in generation 0; it must return 3 numbers, one per gene."),
    shorter = list(function(genes, ...) genes[1],
                   "the forecast function returned 1 value in generation 0; it must return 3 numbers, one per gene."),
    classed_longer = list(function(genes, ...) structure(c(genes, 1), class = "measured"),
                          "the forecast function returned 4 values in generation 0"),
    text = list(function(genes, ...) "up",
                "the forecast function returned a character of length 1 in generation 0"))
  for (name in names(cases)) {
    expect_error(forecasting_ga(function(x) sum(x^2), rep(-1, 3), rep(1, 3),
                                forecast = cases[[name]][[1]], generations = 2),
                 cases[[name]][[2]], fixed = TRUE, class = "tavelo_error_callback", info = name)
  }
})

test_that("a forecast is brought into the box gene by gene, whatever numbers it is made of", {
  # With elitism 0 the forecast chromosome is the first of generation 1, so
  # the fifth fitness call sees it as it joined the population.
  lower <- rep(0, 5)
  upper <- rep(1, 5)
  cases <- list(
    list(answer = c(NA, 5, -Inf, 0.3, NaN), boxed = function(best) c(best[1], 1, 0, 0.3, best[5])),
    list(answer = c(NA, 3L, -1L, 0L, 1L), boxed = function(best) c(best[1], 1, 0, 0, 1)),
    list(answer = c(TRUE, NA, FALSE, TRUE, TRUE), boxed = function(best) c(1, best[2], 0, 1, 1)),
    list(answer = structure(c(0.5, Inf, 0.25, -3, 0.75), class = "measured"),
         boxed = function(best) c(0.5, 1, 0.25, 0, 0.75)),
    list(answer = matrix(c(0.1, 0.2, 0.3, 0.4, 2), 1),
         boxed = function(best) c(0.1, 0.2, 0.3, 0.4, 1))
  )
  for (case in cases) {
    best <- NULL
    seen <- list()
    forecast <- function(genes, ...) {
      best <<- genes
      case$answer
    }
    fitness <- function(x) {
      seen[[length(seen) + 1L]] <<- x
      sum((x - 0.3)^2)
    }
    forecasting_ga(fitness, lower, upper, forecast = forecast, population_size = 4,
                   generations = 1, elitism = 0, refine = FALSE)
    expect_identical(seen[[5]], case$boxed(best), label = deparse(case$answer))
  }
})

test_that("forecasts inside the box leave the run as the native entry point makes it", {
  # The identity operator never leaves the box, so the wrapper changes nothing.
  set.seed(2)
  result <- forecasting_ga(sphere, c(-1, -2), c(1, 2), forecast = forecast_identity,
                           population_size = 7, generations = 6, mutation_prob = 0.1,
                           refine = FALSE)
  set.seed(2)
  native <- .Call("tavelo_forecasting_ga", sphere, 2L, c(1, 2), c(-1, -2), 0.8, 0.1, 0.5,
                  2L, 7L, 6L, 1L, forecast_identity, PACKAGE = "tavelo")
  expect_identical(result$population, native)
})

test_that("max_calls ends the run at exactly that many fitness calls", {
  cases <- expand.grid(P = c(1, 5, 8), max_calls = c(8, 13, 40, 400),
                       vectorized = c(FALSE, TRUE), noisy = c(FALSE, TRUE))
  cases <- cases[cases$max_calls >= cases$P, ]
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    calls <- 0
    seen <- new.env()
    count <- function(m) {
      calls <<- calls + nrow(m)
      for (r in seq_len(nrow(m))) assign(paste(sprintf("%a", m[r, ]), collapse = " "), TRUE, seen)
    }
    fitness <- if (case$vectorized) {
      function(m) { count(m); rowSums(m^2) }
    } else {
      function(x) { count(matrix(x, nrow = 1)); sum(x^2) }
    }
    label <- paste(names(case), case, collapse = ", ")
    # A population of one has no place for children, and says so.
    warned <- FALSE
    set.seed(3)
    result <- withCallingHandlers(
      forecasting_ga(fitness, c(-1, -1), c(1, 1), population_size = case$P,
                     elitism = 0, max_calls = case$max_calls, refine = FALSE,
                     vectorized = case$vectorized, noisy = case$noisy,
                     restart_after = if (case$noisy) 1000 else 30),
      warning = function(w) {
        if (grepl("leaves no place for children", conditionMessage(w))) {
          warned <<- TRUE
          invokeRestart("muffleWarning")
        }
      })
    expect_identical(warned, case$P == 1, label = label)
    expect_identical(calls, case$max_calls, label = label)
    expect_identical(result$fitness_calls, as.integer(case$max_calls), label = label)
    expect_identical(result$stop_reason, "max_calls", label = label)
    if (case$noisy) {
      # Every chromosome is scored in every pass: whole passes until the
      # last, and the calls kept to confirm the answer after them.
      generations_budget <- case$max_calls - tavelo:::confirmation_calls(case$max_calls, case$P)
      passes <- ceiling(generations_budget / case$P)
      expect_identical(nrow(result$history), as.integer(passes), label = label)
      expect_identical(result$forecast_calls, as.integer(passes - 1), label = label)
      unscored <- passes * case$P - generations_budget
      expect_identical(sum(is.na(result$population_fitness)), as.integer(unscored),
                       label = label)
      expect_identical(result$reused_values, 0L, label = label)
    } else {
      # No call on a point scored before.
      expect_identical(length(ls(seen)), as.integer(case$max_calls), label = label)
    }
    # A pass the budget cut short leaves its unscored chromosomes last, as NA.
    expect_identical(ncol(result$population), 2L, label = label)
    expect_false(is.unsorted(result$population_fitness, na.rm = TRUE), label = label)
    expect_identical(result$population_fitness[!is.na(result$population_fitness)],
                     apply(result$population, 1, sphere)[!is.na(result$population_fitness)],
                     label = label)
  }
})

test_that("counts are integers, and doubles past the integer range", {
  expect_identical(tavelo:::as_count(20000), 20000L)
  expect_identical(tavelo:::as_count(.Machine$integer.max), .Machine$integer.max)
  expect_identical(tavelo:::as_count(2^31), 2^31)
})

test_that("known points take their values without a call and leave the run as it was", {
  calls <- 0
  counted <- function(x) { calls <<- calls + 1; sum(x^2) }
  set.seed(5)
  native <- .Call("tavelo_forecasting_ga", counted, 3L, rep(1, 3), rep(-1, 3), 0.8, 0.01, 0.5,
                  2L, 12L, 40L, 1L, forecast_linear_trend, PACKAGE = "tavelo")
  native_seed <- .Random.seed
  expect_identical(calls, 12 * 41)
  for (vectorized in c(FALSE, TRUE)) {
    fitness <- if (vectorized) function(m) apply(m, 1, counted) else counted
    for (noisy in c(FALSE, TRUE)) {
      calls <- 0
      set.seed(5)
      result <- forecasting_ga(fitness, rep(-1, 3), rep(1, 3), population_size = 12,
                               generations = 40, elitism = 2, mutation_prob = 0.01,
                               refine = FALSE, noisy = noisy, vectorized = vectorized)
      label <- paste("vectorized", vectorized, "noisy", noisy)
      # Values averaged over repeated calls of a deterministic fitness are
      # the value itself, to the last bit.
      expect_identical(result$population, native, label = label)
      expect_identical(.Random.seed, native_seed, label = label)
      if (noisy) {
        expect_identical(result$reused_values, 0L, label = label)
        expect_identical(calls, 12 * 41 + 100, label = label)
      } else {
        # The elites alone are known in every generation.
        expect_lte(calls, 12 * 41 - 2 * 40, label = label)
        expect_identical(result$fitness_calls, as.integer(calls), label = label)
        expect_identical(result$fitness_calls + result$reused_values, 12L * 41L, label = label)
      }
    }
  }
})

test_that("a budget of whole generations gives the run of that many generations", {
  # Every chromosome scored in every pass; one call confirms the answer.
  expect_identical(tavelo:::confirmation_calls(6 * 5 + 1, 6), 1)
  set.seed(4)
  budgeted <- forecasting_ga(sphere, c(-1, -1, -1), c(1, 1, 1), population_size = 6,
                             max_calls = 6 * 5 + 1, refine = FALSE, noisy = TRUE,
                             restart_after = 100)
  after_budgeted <- .Random.seed
  set.seed(4)
  counted <- forecasting_ga(sphere, c(-1, -1, -1), c(1, 1, 1), population_size = 6,
                            generations = 4, refine = FALSE, noisy = TRUE)
  expect_identical(budgeted$population, counted$population)
  expect_identical(budgeted$history, counted$history)
  expect_identical(.Random.seed, after_budgeted)
  expect_identical(counted$stop_reason, "generations")
  # With both given, the first limit reached ends the run.
  set.seed(4)
  both <- forecasting_ga(sphere, c(-1, -1, -1), c(1, 1, 1), population_size = 6,
                         generations = 2, max_calls = 1000, refine = FALSE, noisy = TRUE)
  expect_identical(c(both$fitness_calls, both$stop_reason), c("38", "generations"))
})

test_that("the answer is the best chromosome of the whole run, also without elitism", {
  r <- recording(sphere)
  set.seed(5)
  # Mutation 1 redraws every gene and the forecast is the worst corner: a
  # random search whose last generation is almost never its best.
  result <- forecasting_ga(r$fitness, c(-1, -1), c(1, 1), population_size = 6,
                           forecast = function(genes, ...) c(1, 1), generations = 30,
                           elitism = 0, mutation_prob = 1, refine = FALSE)
  values <- vapply(r$seen$points, sphere, numeric(1))
  expect_lt(min(values), min(result$population_fitness))
  expect_identical(result$fitness, min(values))
  expect_identical(unname(result$solution), r$seen$points[[which.min(values)]])
  expect_identical(result$history$best[result$best_generation + 1], result$fitness)
  expect_identical(result$best_generation, which.min(result$history$best) - 1L)
})

test_that("the refinement reaches the optimum within the box and counts its calls", {
  for (vectorized in c(FALSE, TRUE)) {
    target <- c(0.3, -0.7, 1)
    r <- recording(if (vectorized) {
      function(m) rowSums((m - rep(target, each = nrow(m)))^2)
    } else {
      function(x) sum((x - target)^2)
    })
    set.seed(6)
    result <- forecasting_ga(r$fitness, c(-1, -1, -1), c(1, 1, 1), max_calls = 3000,
                             vectorized = vectorized)
    points <- do.call(rbind, r$seen$points)
    expect_identical(nrow(points), as.integer(result$fitness_calls))
    expect_lte(result$fitness_calls, 3000)
    expect_gt(result$refine_calls, 0)
    expect_true(all(points >= -1 & points <= 1))
    expect_equal(unname(result$solution), target, tolerance = 1e-6)
    expect_lt(result$fitness, 1e-10)
  }
  # The optimum on a bound: the search stays in the box and ends on it.
  r <- recording(function(x) sum((x - c(2, -3))^2))
  set.seed(7)
  result <- forecasting_ga(r$fitness, c(-1, -1), c(1, 1), max_calls = 2000)
  expect_true(all(vapply(r$seen$points, function(x) all(abs(x) <= 1), logical(1))))
  expect_identical(unname(result$solution), c(1, -1))
})

test_that("the refinement keeps the best point when the fitness stops being finite", {
  calls <- 0
  fitness <- function(x) {
    calls <<- calls + 1
    if (calls > 200) NA else sum(x^2)
  }
  set.seed(8)
  result <- forecasting_ga(fitness, c(-1, -1), c(1, 1), population_size = 10,
                           generations = 19)
  expect_identical(result$fitness, sum(result$solution^2))
  expect_identical(result$fitness_calls, as.integer(calls))
})

test_that("the refinement steps back from points where the fitness is not finite", {
  # L-BFGS-B's first step from (0.9, 0.9) reaches the lower bounds, where
  # this fitness is NaN; the optimum (0.3, 0.3) lies between.
  evaluate <- function(x) if (any(x < -0.95)) NaN else sum((x - 0.3)^2)
  start <- c(0.9, 0.9)
  refined <- tavelo:::refine_solution(evaluate, start, evaluate(start), c(-1, -1), c(1, 1), 1000)
  expect_lt(refined$fitness, 1e-12)
  expect_equal(refined$solution, c(0.3, 0.3), tolerance = 1e-6)
  expect_identical(refined$fitness, evaluate(refined$solution))
})

test_that("the refinement reaches the optimum when its first step lands where the model breaks down", {
  # A rational model (as NIST's Chwirut problems): L-BFGS-B's first step goes
  # to the corner b2 = b3 = 0, where the prediction divides by zero, and a
  # single search settles back at its start (RSS 56.19).
  x <- rep(c(0.5, 1, 1.75, 2.5, 3.5, 4.5, 5.5), each = 3)
  y <- exp(-0.17 * x) / (0.005 + 0.012 * x) + sin(seq_along(x)) * 2
  rss <- function(b) sum((y - exp(-b[1] * x) / (b[2] + b[3] * x))^2)
  start <- c(0.1278322, 0.0044506, 0.0138605)
  refined <- tavelo:::refine_solution(rss, start, rss(start), c(0, 0, 0),
                                      c(1.67, 0.0517, 0.1215), 2000)
  fit <- stats::nls(y ~ exp(-b1 * x) / (b2 + b3 * x),
                    start = list(b1 = 0.17, b2 = 0.005, b3 = 0.012))
  expect_equal(refined$fitness, stats::deviance(fit), tolerance = 1e-8)
  expect_equal(refined$solution, unname(stats::coef(fit)), tolerance = 1e-5)
  expect_lte(refined$calls, 2000)
})

test_that("an error of the fitness function during the refinement ends the run with it", {
  calls <- 0
  fitness <- function(x) {
    calls <<- calls + 1
    if (calls == 40) stop("fitness broke in the refinement")
    sum(x^2)
  }
  set.seed(9)
  expect_error(forecasting_ga(fitness, c(-1, -1), c(1, 1), population_size = 10,
                              generations = 2),
               "fitness broke in the refinement")
  expect_identical(.Call("tavelo_registered_chromosomes", PACKAGE = "tavelo"), 0)
})

test_that("start points given to the internal entry point replace the first founders only", {
  run <- function(suggestions) {
    set.seed(5)
    settings <- list(crossover_prob = 0.8, mutation_prob = 0.05, forecast_prob = 0.5,
                     elitism = 0L, population_size = 5L, forecast_parameter = 1L)
    result <- .Call("tavelo_forecasting_ga_recorded", function(x) sum(x^2), settings,
                    c(-1, -1), c(1, 1), 0L, forecast_identity, NULL, FALSE, suggestions,
                    tavelo:::forecast_checker(2L), NULL, FALSE, 0L, NULL, PACKAGE = "tavelo")
    list(rows = apply(result$population, 1, paste, collapse = " "), seed = .Random.seed)
  }
  points <- rbind(c(0.1, 0.2), c(-0.3, 0.4))
  plain <- run(NULL)
  seeded <- run(points)
  expect_identical(seeded$seed, plain$seed)
  set.seed(5)
  founders <- t(replicate(5, runif(2, -1, 1)))
  expected <- rbind(points, founders[3:5, ])
  expect_setequal(seeded$rows, apply(expected, 1, paste, collapse = " "))
  expect_setequal(plain$rows, apply(founders, 1, paste, collapse = " "))
  expect_error(run(matrix(0, 1, 3)), "suggestions must be a double matrix with one column per gene")
})

test_that("the refinement never steps past a bound by a rounding error", {
  # Bounds and an optimum beyond the upper bound 0 for which L-BFGS-B's
  # scaled steps come back a rounding error above that bound.
  lower <- c(0, -0.0108177412163932)
  upper <- c(3.25914860633202, 0)
  target <- c(0.16439034598311, 0.0929253919748589)
  outside <- 0
  evaluate <- function(x) {
    if (any(x < lower | x > upper)) outside <<- outside + 1
    sum((x - target)^2)
  }
  start <- c(upper[1] / 2, lower[2] / 2)
  refined <- tavelo:::refine_solution(evaluate, start, evaluate(start), lower, upper, 1000)
  expect_identical(outside, 0)
  expect_equal(refined$solution, c(target[1], 0))
})

test_that("the refinement's gradient is the one optim() takes by itself, at the bounds too", {
  # L-BFGS-B given bounded_gradient() must walk exactly as with its own
  # differences: the same points, values and counts.
  rosenbrock <- function(p) sum(100 * (p[-1] - p[-length(p)]^2)^2 + (1 - p[-length(p)])^2)
  cases <- list(
    interior = list(f = rosenbrock, start = c(-1.2, 1, 0.4), lower = rep(-2, 3), upper = rep(2, 3)),
    on_bounds = list(f = function(p) sum((p - c(3, -3))^2), start = c(1, -1), lower = c(-1, -1),
                     upper = c(1, 1)),
    within_a_step = list(f = function(p) sum(exp(p) * c(1, -2)), start = c(5e-7, 1 - 5e-7),
                         lower = c(0, 0), upper = c(1, 1)),
    narrow_box = list(f = function(p) sum(sin(7 * p)), start = c(0.1, 0.1 + 1e-7),
                      lower = c(0.1, 0.1), upper = c(0.1 + 1.5e-6, 0.1 + 1.5e-6))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    control <- list(maxit = 1000, factr = 10, pgtol = 0)
    own <- stats::optim(case$start, case$f, method = "L-BFGS-B", lower = case$lower,
                        upper = case$upper, control = c(control, list(ndeps = rep(1e-6, length(case$start)))))
    given <- stats::optim(case$start, case$f,
                          tavelo:::bounded_gradient(case$f, case$lower, case$upper),
                          method = "L-BFGS-B", lower = case$lower, upper = case$upper,
                          control = control)
    expect_identical(given[c("par", "value", "counts")], own[c("par", "value", "counts")],
                     info = name)
  }
  # A difference that is not finite ends the search as optim()'s own does.
  broken <- function(p) if (p[1] > 0.5) Inf else sum(p^2)
  expect_error(tavelo:::bounded_gradient(broken, c(0, 0), c(1, 1))(c(0.5, 0.2)),
               "non-finite finite-difference value [1]", fixed = TRUE)
})

test_that("a gradient's points are scored in one call of a vectorised fitness, with the same answer", {
  centre <- c(0.31, -0.52, 0.17, 0.8)
  each <- function(x) sum((x - centre)^2) + 0.1 * sum(cos(5 * x))
  # One point at a time the refinement takes BOBYQA unless told otherwise;
  # L-BFGS-B is the solver whose gradients a vectorised fitness scores.
  run <- function(vectorized, constrained = FALSE, solver = if (vectorized) "auto" else "lbfgsb") {
    withr::local_options(tavelo.local_solver = solver)
    rows <- integer(0)
    fitness <- if (vectorized) {
      function(m) {
        rows <<- c(rows, nrow(m))
        apply(m, 1, each)
      }
    } else {
      each
    }
    constraints <- if (constrained) function(x) x[1] + x[2] - 0.1
    set.seed(12)
    result <- forecasting_ga(fitness, rep(-1, 4), rep(1, 4), population_size = 12,
                             generations = 5, vectorized = vectorized, hessian = !constrained,
                             constraints = constraints)
    list(result = result[c("solution", "fitness", "fitness_calls", "refine_calls", "hessian",
                           "population")],
         rows = rows)
  }
  for (constrained in c(FALSE, TRUE)) {
    one_by_one <- run(FALSE, constrained)
    together <- run(TRUE, constrained)
    expect_identical(together$result, one_by_one$result, info = paste("constrained", constrained))
    expect_gt(one_by_one$result$refine_calls, 50)
    # The refinement's calls: its centres one at a time, its gradients (two
    # points per gene) at once.
    refinement <- together$rows[-seq_len(6)]
    if (!constrained) refinement <- refinement[-length(refinement)]
    expect_true(all(refinement <= 8), info = paste("constrained", constrained))
    expect_gt(sum(refinement[refinement > 1]), sum(refinement[refinement == 1]))
    # The Hessian's 33 points at 4 genes are one call.
    if (!constrained) expect_identical(utils::tail(together$rows, 1), 33L)
  }
  # BOBYQA, chosen for a vectorised fitness, asks for one point a call and
  # walks as it does one point at a time.
  bobyqa_one_by_one <- run(FALSE, solver = "auto")
  bobyqa_together <- run(TRUE, solver = "bobyqa")
  expect_identical(bobyqa_together$result, bobyqa_one_by_one$result)
  refinement <- utils::head(bobyqa_together$rows[-seq_len(6)], -1)
  expect_true(all(refinement == 1))
  expect_lt(bobyqa_one_by_one$result$refine_calls, one_by_one$result$refine_calls)
})

test_that("the refinement's local solver is chosen by an option that is checked", {
  withr::local_options(tavelo.local_solver = "newton")
  expect_error(forecasting_ga(function(x) sum(x^2), c(-1, -1), c(1, 1), generations = 2),
               'Option `tavelo.local_solver` must be one of "auto", "bobyqa", "lbfgsb", not "newton".',
               fixed = TRUE, class = "tavelo_error")
})

test_that("a fitness answer R keeps as an ALTREP vector counts as its value", {
  # sort() hands back a wrapper (an ALTREP vector) around what it was given,
  # also around a single number.
  expect_match(paste(capture.output(.Internal(inspect(sort(0.5)))), collapse = ""), "wrapper")
  plain <- function(x) sum((x - 0.2)^2)
  runs <- lapply(list(function(x) sort(plain(x)), plain), function(f) {
    set.seed(17)
    fit <- forecasting_ga(f, c(-1, -1), c(1, 1), population_size = 8, generations = 4,
                          refine = FALSE)
    list(fit$population, fit$history, .Random.seed)
  })
  expect_identical(runs[[1]], runs[[2]])
})
