# Run control: stopping rules, progress, start points, maximisation, the
# messages for bad callback answers and misplaced arguments, small
# populations and plots.

sphere <- function(x) sum(x^2)
run_sphere <- function(..., seed = 7) {
  set.seed(seed)
  forecasting_ga(sphere, rep(-1, 3), rep(1, 3), refine = FALSE, ...)
}

test_that("each stopping rule ends the run at the first generation where it holds", {
  stalled_for <- function(best, tolerance) {
    # Generations since the last improvement by more than the tolerance.
    reference <- best[1]
    stalled <- 0
    for (value in best[-1]) {
      if (reference - value > tolerance * (abs(reference) + tolerance)) {
        reference <- value
        stalled <- 0
      } else {
        stalled <- stalled + 1
      }
    }
    stalled
  }
  cases <- list(
    list(args = list(target = 1e-4), reason = "target",
         holds = function(h) h$best <= 1e-4),
    list(args = list(stall_generations = 5, stall_tolerance = 1e-3), reason = "stall",
         holds = function(h) vapply(seq_along(h$best), function(g) stalled_for(h$best[1:g], 1e-3),
                                    numeric(1)) >= 5),
    list(args = list(monitor = function(generation, best, mean, median) generation < 9),
         reason = "monitor", holds = function(h) h$generation >= 9)
  )
  for (case in cases) {
    stopped <- do.call(run_sphere, case$args)
    history <- stopped$history
    expect_identical(stopped$stop_reason, case$reason)
    holds <- case$holds(history)
    expect_true(holds[nrow(history)])
    expect_false(any(holds[-nrow(history)]))
    # The stopped run is the run of that many generations.
    cut <- run_sphere(generations = nrow(history) - 1)
    expect_identical(stopped$population, cut$population)
    expect_identical(stopped$population_fitness, cut$population_fitness)
    expect_identical(stopped$history, cut$history)
    expect_identical(cut$stop_reason, "generations")
  }
})

test_that("a time limit ends the run with a complete result", {
  slow <- function(x) {
    Sys.sleep(0.002)
    sum(x^2)
  }
  set.seed(8)
  started <- proc.time()[["elapsed"]]
  stopped <- forecasting_ga(slow, rep(-1, 2), rep(1, 2), population_size = 10,
                            generations = 10000, time_limit = 0.3)
  expect_lt(proc.time()[["elapsed"]] - started, 5)
  expect_identical(stopped$stop_reason, "time_limit")
  expect_identical(stopped$refine_calls, 0L)
  generations <- nrow(stopped$history) - 1
  set.seed(8)
  cut <- forecasting_ga(slow, rep(-1, 2), rep(1, 2), population_size = 10,
                        generations = generations, refine = FALSE)
  expect_identical(stopped$population, cut$population)
})

test_that("a target met by the refinement ends it there", {
  set.seed(9)
  result <- forecasting_ga(sphere, rep(-1, 3), rep(1, 3), generations = 5, target = 1e-6)
  # The generations ran out; the refinement met the target.
  expect_identical(c(result$stop_reason, result$refine_status), c("generations", "target"))
  expect_gt(result$refine_calls, 0)
  expect_lte(result$fitness, 1e-6)
  set.seed(9)
  further <- forecasting_ga(sphere, rep(-1, 3), rep(1, 3), generations = 5)
  expect_identical(further$refine_status, "converged")
  expect_gt(further$refine_calls, result$refine_calls)
})

test_that("stopping settings are checked", {
  cases <- list(
    list(args = list(target = "0"), message = "`target` must be a single number, not a character of length 1."),
    list(args = list(stall_generations = 0), message = "`stall_generations` must be a single whole number from 1 to 2147483647, not 0."),
    list(args = list(stall_tolerance = -1), message = "`stall_tolerance` must be a single number of at least 0, not -1."),
    list(args = list(time_limit = NA_real_), message = "`time_limit` must be a single number of at least 0, not NA."),
    list(args = list(monitor_every = 0.5), message = "`monitor_every` must be a single whole number from 1 to 2147483647, not 0.5."),
    list(args = list(progress = "yes"), message = "`progress` must be TRUE or FALSE, not a character of length 1.")
  )
  for (case in cases) {
    expect_error(do.call(run_sphere, case$args), case$message, fixed = TRUE)
  }
})

test_that("progress is shown only when asked for or interactive", {
  skip_if_not_installed("cli")
  # Not interactive here: the default shows nothing.
  expect_silent(run_sphere(generations = 5))
  old <- options(cli.progress_show_after = 0)
  on.exit(options(old))
  shown <- capture.output(invisible(run_sphere(generations = 5, progress = TRUE)), type = "message")
  expect_true(any(grepl("gen 5 | best", shown, fixed = TRUE)))
  # The line keeps to 80 columns.
  expect_true(all(nchar(shown) <= 80))
  expect_silent(run_sphere(generations = 5, progress = FALSE))
  # Whatever the progress bar draws or does, the run is the same.
  expect_identical(run_sphere(generations = 5, progress = TRUE)$population,
                   run_sphere(generations = 5, progress = FALSE)$population)
})

test_that("a monitor reached through the internal entry point cannot change the run either", {
  run <- function(monitor) {
    set.seed(13)
    result <- .Call("tavelo_forecasting_ga_recorded", function(x) sum(x^2) + runif(1), 2L,
                    c(1, 1), c(-1, -1), 0.8, 0.05, 0.5, 1L, 6L, 4L, 1L, forecast_linear_trend,
                    monitor, FALSE, NULL, tavelo:::forecast_checker(2L), NULL, FALSE, 0L, NULL, NULL, FALSE,
                    PACKAGE = "tavelo")
    list(result$population, .Random.seed)
  }
  meddling <- list(
    function(...) { runif(5); NA },
    function(...) { set.seed(1); NA },
    function(...) { rm(".Random.seed", envir = globalenv()); NA },
    function(...) { seed <- .Random.seed; runif(2); assign(".Random.seed", seed, globalenv()); NA }
  )
  quiet <- run(NULL)
  for (monitor in meddling) expect_identical(run(monitor), quiet)
  expect_error(run(function(...) { runif(1); stop("monitor broke") }), "monitor broke")
})

test_that("monitor = TRUE prints every monitor_every generations", {
  lines <- capture.output(invisible(run_sphere(generations = 100, monitor = TRUE)))
  expect_identical(sub(" \\|.*", "", lines), sprintf("generation %4d", seq(0, 100, by = 4)))
  # The columns line up.
  expect_length(unique(regexpr("| mean", lines, fixed = TRUE)), 1)
  lines <- capture.output(invisible(run_sphere(generations = 10, monitor = TRUE, monitor_every = 5)))
  expect_length(lines, 3)
})

test_that("suggestions replace the first founders and leave the draws as they were", {
  points <- rbind(c(0.5, -0.5, 0.25), c(0, 0, 0))
  plain <- run_sphere(generations = 0)
  after_plain <- .Random.seed
  seeded <- run_sphere(generations = 0, suggestions = points)
  expect_identical(.Random.seed, after_plain)
  rows <- function(m) apply(m, 1, paste, collapse = " ")
  expect_true(all(rows(points) %in% rows(seeded$population)))
  expect_identical(length(intersect(rows(plain$population), rows(seeded$population))), 28L)
  one_point <- run_sphere(generations = 0, suggestions = c(0, 0, 0))
  expect_identical(one_point$fitness, 0)

  bad <- list(
    list(value = c(0, 0), message = "`suggestions` must have 3 columns, one per gene"),
    list(value = rbind(c(0, 0, 2)), message = "`suggestions` must lie within the bounds, but row 1 has 2 for gene 3 (bounds -1 to 1)."),
    list(value = c(0, NA, 0), message = "`suggestions` must contain only finite values (row 1, gene 2)."),
    list(value = matrix(0, 31, 3), message = "`suggestions` must have at most `population_size` (30) rows, not 31."),
    list(value = "0", message = "`suggestions` must be a numeric vector or matrix")
  )
  for (case in bad) {
    expect_error(run_sphere(suggestions = case$value), case$message, fixed = TRUE)
  }
})

test_that("maximisation is the minimisation of the negated fitness, reported in its own sign", {
  peak <- function(x) 1 - sum((x - 0.3)^2)
  set.seed(10)
  maximised <- forecasting_ga(peak, rep(-1, 2), rep(1, 2), maximize = TRUE, max_calls = 2000,
                              target = 0.999)
  set.seed(10)
  minimised <- forecasting_ga(function(x) -peak(x), rep(-1, 2), rep(1, 2), max_calls = 2000,
                              target = -0.999)
  expect_identical(maximised$population, minimised$population)
  expect_identical(maximised$population_fitness, -minimised$population_fitness)
  expect_identical(maximised$fitness, -minimised$fitness)
  expect_identical(maximised$history$best, -minimised$history$best)
  expect_identical(maximised$history$median, -minimised$history$median)
  expect_identical(maximised$stop_reason, "target")
  expect_gte(maximised$fitness, 0.999)
  expect_identical(coef(maximised), maximised$solution)
  expect_output(print(maximised), "Best fitness (maximised):", fixed = TRUE)
  expect_identical(summary(maximised)$improved_at,
                   tavelo:::improvement_generations(minimised$history$best))
})

test_that("bad callback answers are refused in a sentence that names them", {
  fitness_cases <- list(
    list(answer = c(1, 2), says = "returned 2 values"),
    list(answer = "1", says = "returned a character value of length 1"),
    list(answer = NULL, says = "returned NULL"),
    list(answer = list(1), says = "returned a list value of length 1"),
    list(answer = 1i, says = "returned a complex number"),
    list(answer = sum, says = "returned a builtin value")
  )
  for (case in fitness_cases) {
    # The fifth call is the first chromosome of generation 1.
    calls <- 0
    answer <- case$answer
    fitness <- function(x) {
      calls <<- calls + 1
      if (calls == 5) answer else sum(x^2)
    }
    expect_error(forecasting_ga(fitness, rep(-1, 2), rep(1, 2), population_size = 4,
                                noisy = TRUE),
                 paste0("the fitness function ", case$says,
                        " for chromosome 1 of generation 1; it must return a single number"),
                 fixed = TRUE)
  }
  rows_cases <- list(
    list(fitness = function(m) rowSums(m) * 1i, says = "it returned 4 complex numbers"),
    list(fitness = function(m) 1, says = "it returned 1 value"),
    list(fitness = function(m) NULL, says = "it returned NULL")
  )
  for (case in rows_cases) {
    expect_error(forecasting_ga(case$fitness, rep(-1, 2), rep(1, 2), population_size = 4,
                                vectorized = TRUE),
                 paste("the fitness function must return 4 numbers, one per row of the",
                       "population matrix;", case$says), fixed = TRUE)
  }
  forecast_cases <- list(
    list(answer = NULL, says = "returned NULL"),
    list(answer = letters[1:2], says = "returned a character of length 2"),
    list(answer = list(1, 2), says = "returned a list of length 2"),
    list(answer = c(1i, 2i), says = "returned a complex of length 2"),
    list(answer = 1, says = "returned 1 value")
  )
  for (case in forecast_cases) {
    answer <- case$answer
    expect_error(forecasting_ga(sphere, rep(-1, 2), rep(1, 2), population_size = 4,
                                forecast = function(...) answer),
                 paste0("the forecast function ", case$says, " in generation 0"), fixed = TRUE)
  }
})

test_that("a run without any finite fitness warns", {
  expect_warning(forecasting_ga(function(x) NA, -1, 1, generations = 2),
                 "the fitness function returned no finite value in the whole run")
  expect_warning(forecasting_ga(function(x) Inf, -1, 1, generations = 2),
                 "no finite value")
})

test_that("arguments in ... that fit no setting and no fitness argument are refused", {
  takes_dots <- function(x, ...) sum(x^2)
  misspelt <- list(
    list(name = "popsize", fitness = sphere, suggests = "population_size"),
    list(name = "pop_size", fitness = sphere, suggests = "population_size"),
    list(name = "generation", fitness = takes_dots, suggests = "generations"),
    list(name = "maxcalls", fitness = takes_dots, suggests = "max_calls"),
    list(name = "mutation_probability", fitness = takes_dots, suggests = "mutation_prob"),
    list(name = "maximise", fitness = takes_dots, suggests = "maximize")
  )
  for (case in misspelt) {
    args <- c(list(case$fitness, -1, 1), stats::setNames(list(100), case$name))
    expect_error(do.call(forecasting_ga, args),
                 paste0("`", case$name, "` is not a setting of forecasting_ga() and would be ",
                        "passed to `fitness`; did you mean `", case$suggests, "`?"), fixed = TRUE)
  }
  expect_error(forecasting_ga(sphere, -1, 1, offset = 1),
               "`offset` is passed to `fitness` through `...`, but `fitness` has no argument of that name.",
               fixed = TRUE)
  # Names the fitness takes go to it, even when they look like a setting.
  shifted <- function(x, pop, offset) sum((x - offset)^2) + pop
  set.seed(11)
  result <- forecasting_ga(shifted, -1, 1, generations = 3, pop = 10, offset = 0.5)
  expect_equal(result$fitness, 10)
  expect_silent(forecasting_ga(takes_dots, -1, 1, generations = 1, offset = 2))
})

test_that("other optimisers' names, unnamed extras and names that bind the genes are refused", {
  takes_dots <- function(x, ...) sum(x^2)
  weighted <- function(x, w = 1) sum((x - w)^2)
  cases <- list(
    list(args = list(takes_dots, -1, 1, maxiter = 50), says = "`maxiter` is not a setting of forecasting_ga() and would be passed to `fitness`; use `generations`."),
    list(args = list(takes_dots, -1, 1, itermax = 50), says = "; use `generations`."),
    list(args = list(takes_dots, -1, 1, NP = 40), says = "; use `population_size`."),
    list(args = list(takes_dots, -1, 1, popSize = 40), says = "; use `population_size`."),
    list(args = list(takes_dots, -1, 1, pmutation = 0.1), says = "; use `mutation_prob`."),
    list(args = list(takes_dots, -1, 1, parallel = TRUE), says = "; use `cluster`."),
    list(args = list(takes_dots, -1, 1, seed = 1), says = "call set.seed() before the run instead."),
    list(args = list(takes_dots, -1, 1, control = list(itermax = 5)),
         says = "settings are arguments of forecasting_ga() itself, not a `control` list."),
    list(args = list(weighted, -1, 1, x = 0.5),
         says = "`x` is the argument `fitness` receives the genes in; a value passed under that name would replace them."),
    list(args = list(weighted, -1, 1, forecast_identity, 0.5),
         says = "every argument in `...` must be named, as it is passed to `fitness` by name"),
    list(args = list(weighted, c(-1, -1), u = 1),
         says = "`u` was taken as `upper`, whose name it begins; write `upper` in full"),
    list(args = list(fit = weighted, -1, 1), says = "`fit` was taken as `fitness`")
  )
  for (case in cases) {
    expect_error(do.call(forecasting_ga, case$args), case$says, fixed = TRUE,
                 class = "tavelo_error_argument")
  }
})

test_that("named bounds give the fitness named genes", {
  by_name <- function(p) (p[["rate"]] - 0.2)^2 + (p["shift"] + 0.1)^2
  set.seed(13)
  result <- forecasting_ga(by_name, c(rate = -1, shift = -1), c(1, 1), max_calls = 2000)
  expect_equal(unname(result$solution), c(0.2, -0.1), tolerance = 1e-6)
  expect_identical(names(result$solution), c("rate", "shift"))
  by_column <- function(m) (m[, "rate"] - 0.2)^2 + (m[, "shift"] + 0.1)^2
  set.seed(13)
  rows <- forecasting_ga(by_column, c(-1, -1), c(rate = 1, shift = 1), max_calls = 2000,
                         vectorized = TRUE)
  expect_equal(unname(rows$solution), c(0.2, -0.1), tolerance = 1e-6)
  expect_error(forecasting_ga(by_name, c(rate = -1, shift = -1), c(shift = 1, rate = 1)),
               "`lower` and `upper` must have the same names, or only one of them names; they differ at position 1 (`rate` and `shift`).",
               fixed = TRUE, class = "tavelo_error_argument")
})

test_that("small populations run, and settings that leave no children say so", {
  for (size in 1:3) {
    result <- suppressWarnings(forecasting_ga(sphere, -1, 1, population_size = size,
                                              generations = 2, refine = FALSE,
                                              elitism = if (size == 3) 1 else NULL))
    expect_length(result$population_fitness, size)
  }
  expect_warning(forecasting_ga(sphere, -1, 1, population_size = 3, elitism = 2, generations = 1),
                 "`population_size` = 3 with `elitism` = 2 leaves no place for children")
  expect_error(forecasting_ga(sphere, -1, 1, population_size = 3, elitism = 5),
               "`elitism` must be below `population_size` (3), so at most 2, not 5.", fixed = TRUE)
  expect_silent(forecasting_ga(sphere, -1, 1, population_size = 2, generations = 1))
})

test_that("plots keep the best in view and draw the odd cases", {
  set.seed(12)
  fit <- forecasting_ga(function(x) 1000 + sum(x^2) + 1e6 * (runif(1) < 0.2), rep(-1, 2),
                        rep(1, 2), generations = 20, refine = FALSE)
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  plotted <- plot(fit)
  limits <- graphics::par("usr")[3:4]
  expect_named(plotted, c("generation", "best", "median"))
  expect_identical(plotted$best, fit$history$best)
  # The mean, near 2e5, does not set the scale: the best's range does.
  expect_lt(10^limits[2], 1e5)
  expect_named(plot(fit, mean = TRUE), c("generation", "best", "median", "mean"))
  odd <- list(
    suppressWarnings(forecasting_ga(function(x) NA, -1, 1, generations = 3)),
    forecasting_ga(sphere, -1, 1, generations = 0, refine = FALSE),
    forecasting_ga(function(x) -sum(x^2), -1, 1, generations = 5, maximize = TRUE)
  )
  for (result in odd) {
    expect_identical(plot(result)$best, result$history$best)
  }
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
})

test_that("argument errors are classed conditions that report the user's call", {
  condition <- tryCatch(forecasting_ga(sphere, -1, 1, popsize = 10), error = identity)
  expect_s3_class(condition, "tavelo_error_argument")
  expect_identical(deparse(conditionCall(condition)), "forecasting_ga(sphere, -1, 1, popsize = 10)")
  condition <- tryCatch(forecasting_ga(sphere, -1, 1, crossover_prob = 2), error = identity)
  expect_s3_class(condition, "tavelo_error_argument")
  expect_identical(conditionCall(condition)[[1]], as.name("forecasting_ga"))
})

test_that("callbacks of the wrong form are refused before the first fitness call", {
  calls <- 0
  counted <- function(x) { calls <<- calls + 1; sum(x^2) }
  cases <- list(
    list(args = list(monitor = function(object, extra) TRUE),
         says = "`monitor` must be a function of the form function(generation, best, mean, median) or function(state); it takes 2 arguments (object, extra)."),
    list(args = list(forecast = function(genes, ancestry) genes),
         says = "`forecast` must be a function of the form function(genes, ancestry, steps, probability, window); it takes 2 arguments (genes, ancestry)."),
    list(args = list(fitness = function() 1),
         says = "`fitness` must be a function of the form function(x), called with one chromosome; it takes 0 arguments."),
    list(args = list(fitness = function(x, data) sum(x)),
         says = "`fitness` needs `data`, which the run does not pass and `...` does not give; give it a default or pass it by name in `...`.")
  )
  for (case in cases) {
    args <- utils::modifyList(list(fitness = counted, lower = -1, upper = 1), case$args)
    expect_error(do.call(forecasting_ga, args), case$says, fixed = TRUE,
                 class = "tavelo_error_argument")
  }
  expect_identical(calls, 0)
  # A monitor of one argument gets the state as a list with the population,
  # GA's habit, in the fitness's own sign.
  for (maximize in c(FALSE, TRUE)) {
    states <- list()
    sign <- if (maximize) -1 else 1
    set.seed(2)
    result <- forecasting_ga(function(p) sign * sum(p^2), c(a = -1, b = -1), c(1, 1),
                             generations = 2, refine = FALSE, maximize = maximize,
                             monitor = function(state) {
                               states[[length(states) + 1]] <<- state
                               TRUE
                             })
    last <- states[[3]]
    expect_length(states, 3)
    expect_identical(names(last), c("generation", "best", "mean", "median", "fitness_calls",
                                    "best_genes", "population", "population_fitness"))
    expect_identical(last$generation, 2L)
    expect_identical(colnames(last$population), c("a", "b"))
    expect_identical(last$population_fitness,
                     unname(apply(last$population, 1, function(p) sign * sum(p^2))))
    expect_identical(sign * min(sign * last$population_fitness), last$best)
    expect_identical(sign * sum(last$best_genes^2), last$best)
    # The final population is the last pass's, sorted.
    expect_setequal(last$population_fitness, result$population_fitness)
  }
})

test_that("errors raised inside a callback keep their class and say where they happened", {
  custom <- structure(class = c("model_failure", "error", "condition"),
                      list(message = "model failed to converge", call = NULL))
  failing_at <- function(n) {
    calls <- 0
    function(x) {
      calls <<- calls + 1
      if (calls == n) stop(custom)
      sum(x^2)
    }
  }
  cases <- list(
    list(args = list(fitness = failing_at(3)),
         says = "the fitness function failed for chromosome 3 of generation 0: model failed to converge"),
    list(args = list(fitness = function(m) if (nrow(m) < 30) stop(custom) else rowSums(m^2),
                     vectorized = TRUE),
         says = "the fitness function failed in generation 1 (scoring the population matrix): model failed to converge"),
    list(args = list(forecast = function(...) stop(custom)),
         says = "the forecast function failed in generation 0: model failed to converge"),
    list(args = list(monitor = function(generation, ...) if (generation == 2) stop(custom) else TRUE),
         says = "the monitor failed after generation 2: model failed to converge")
  )
  for (case in cases) {
    args <- utils::modifyList(list(fitness = sphere, lower = c(-1, -1), upper = c(1, 1),
                                   generations = 5), case$args)
    set.seed(14)
    failure <- tryCatch(do.call(forecasting_ga, args), model_failure = function(e) e)
    expect_s3_class(failure, "model_failure")
    expect_identical(conditionMessage(failure), case$says)
  }
  # The first call of a fitness written for the population matrix hints at
  # the setting.
  expect_error(forecasting_ga(function(m) rowSums(m^2), c(-1, -1), c(1, 1)),
               "(it is called with one chromosome, a vector; a fitness of the population matrix needs `vectorized = TRUE`)",
               fixed = TRUE)
  # An error in the refinement says so: this fitness fails once the monitor
  # has seen the last generation.
  generations_done <- FALSE
  after_generations <- function(x) {
    if (generations_done) stop(custom)
    sum(x^2)
  }
  failure <- tryCatch(
    forecasting_ga(after_generations, c(-1, -1), c(1, 1), generations = 2,
                   monitor = function(generation, ...) {
                     generations_done <<- generation == 2
                     TRUE
                   }),
    model_failure = function(e) e)
  expect_identical(conditionMessage(failure),
                   "the fitness function failed during the refinement: model failed to converge")
})

test_that("a plot takes the user's graphics arguments and shows the answer", {
  loglik <- function(p) sum(stats::dweibull(c(1.2, 0.8, 2.5, 1.9, 0.4, 3.1), p[1], p[2], log = TRUE))
  set.seed(15)
  fit <- forecasting_ga(loglik, c(0.1, 0.1), c(10, 10), maximize = TRUE, max_calls = 2000)
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  plotted <- plot(fit, col = c("red", "blue"), lty = 1, xlab = "g", type = "l", main = "Weibull")
  limits <- graphics::par("usr")[3:4]
  # The range follows the best line and the answer, not generation 0's
  # median far below them.
  expect_gte(limits[2], fit$fitness)
  expect_gt(limits[1], min(fit$history$median))
  expect_lte(limits[2] - limits[1], 3 * diff(range(c(fit$history$best, fit$fitness))))
  expect_identical(plotted, fit$history[, c("generation", "best", "median")])
  user_limits <- plot(fit, ylim = c(-10, 0), log = "")
  expect_equal(graphics::par("usr")[3:4], c(-10, 0) + c(-0.4, 0.4))
  grDevices::dev.off()
})
