# The search around the native runs: converged generations refined at once,
# restarts that spend the rest of the budget, what ended the generations and
# the refinement, and the noisy mode.

sphere <- function(x) sum(x^2)
rastrigin <- function(x) 10 * length(x) + sum(x^2 - 10 * cos(2 * pi * x))
rosenbrock <- function(x) sum(100 * (x[-1] - x[-length(x)]^2)^2 + (1 - x[-length(x)])^2)

counting <- function(fitness) {
  calls <- 0
  list(fitness = function(x) { calls <<- calls + 1; fitness(x) }, calls = function() calls)
}

test_that("max_calls is spent exactly, restarts included, and the best is never lost", {
  cases <- expand.grid(problem = c("sphere", "rastrigin", "rosenbrock"),
                       max_calls = c(400, 3000), refine = c(TRUE, FALSE),
                       stringsAsFactors = FALSE)
  problems <- list(sphere = sphere, rastrigin = rastrigin, rosenbrock = rosenbrock)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    label <- paste(names(case), case, collapse = ", ")
    counted <- counting(problems[[case$problem]])
    set.seed(20 + i)
    result <- forecasting_ga(counted$fitness, rep(-3, 4), rep(3, 4), max_calls = case$max_calls,
                             refine = case$refine, keep_evaluations = TRUE)
    expect_identical(counted$calls(), case$max_calls, label = label)
    expect_identical(result$fitness_calls, as.integer(case$max_calls), label = label)
    expect_identical(result$stop_reason, "max_calls", label = label)
    # The answer is the best value of every call, refinements' included.
    expect_identical(result$fitness, min(result$evaluations$fitness), label = label)
    expect_identical(result$fitness, problems[[case$problem]](result$solution), label = label)
    expect_identical(result$history$restart[nrow(result$history)], result$restarts,
                     label = label)
    expect_false(is.unsorted(result$history$restart), label = label)
    if (!case$refine) expect_identical(result$refine_calls, 0L, label = label)
  }
})

test_that("converged generations are refined at once, and restarts grow the population", {
  set.seed(3)
  result <- forecasting_ga(rosenbrock, rep(-5, 10), rep(5, 10), max_calls = 1e5,
                           target = 1e-6, keep_evaluations = TRUE)
  # The first round converged; its refinement met the target long before
  # the budget's last tenth.
  expect_identical(c(result$stop_reason, result$refine_status), c("converged", "target"))
  expect_lte(result$fitness, 1e-6)
  expect_lt(result$fitness_calls, 20000)
  expect_identical(nrow(result$evaluations), as.integer(result$fitness_calls))
  # Rastrigin's first round converges in a local minimum: restarts follow,
  # each from fresh founders alone and with a larger population.
  set.seed(4)
  restarted <- forecasting_ga(rastrigin, rep(-5.12, 5), rep(5.12, 5), max_calls = 20000,
                              keep_evaluations = TRUE)
  expect_gt(restarted$restarts, 1)
  rounds <- table(restarted$evaluations$generation[restarted$evaluations$origin == "restart"])
  # The best point so far is not among a restart's founders: it scores
  # them all.
  expect_identical(as.integer(rounds[1]), 2L * 30L)
  expect_identical(restarted$stop_reason, "max_calls")
  expect_identical(restarted$fitness_calls, 20000L)
})

test_that("stop_reason says what ended the generations, refine_status the refinement", {
  slow_sphere <- function(x) {
    Sys.sleep(0.002)
    sum(x^2)
  }
  cases <- list(
    list(args = list(generations = 5), stop = "generations", refine = "converged"),
    list(args = list(generations = 5, refine = FALSE), stop = "generations",
         refine = NA_character_),
    list(args = list(generations = 5, target = 1e-6), stop = "generations", refine = "target"),
    list(args = list(target = 0.5, refine = TRUE), stop = "target", refine = NA_character_),
    list(args = list(max_calls = 600, stall_generations = 3, stall_tolerance = 10),
         stop = "stall", refine = "converged"),
    list(args = list(monitor = function(generation, ...) generation < 2), stop = "monitor",
         refine = NA_character_),
    # Restarts spend the budget to the call: the last round's refinement
    # gets what is left, and the budget ends it.
    list(args = list(max_calls = 2000), stop = "max_calls", refine = "max_calls"),
    list(args = list(max_calls = 40, refine = TRUE), stop = "max_calls", refine = "max_calls")
  )
  for (case in cases) {
    set.seed(12)
    result <- do.call(forecasting_ga, c(list(sphere, rep(-1, 3), rep(1, 3)), case$args))
    label <- paste(deparse(case$args), collapse = " ")
    expect_identical(result$stop_reason, case$stop, label = label)
    expect_identical(result$refine_status, case$refine, label = label)
  }
  # A time limit ends the refinement as it ends the generations.
  set.seed(12)
  timed <- forecasting_ga(slow_sphere, rep(-1, 3), rep(1, 3), generations = 3,
                          population_size = 4, time_limit = 0.05)
  expect_true(timed$stop_reason == "time_limit" || timed$refine_status == "time_limit")
  # The result says how long the call took.
  expect_gte(timed$elapsed, 0.05)
  expect_lt(timed$elapsed, 10)
})

test_that("a noisy fitness is averaged, and its answer reported with fresh values", {
  noisy_sphere <- function(x) sum(x^2) + rnorm(1, sd = 0.01)
  errors <- numeric(0)
  for (seed in 1:3) {
    set.seed(seed)
    counted <- counting(noisy_sphere)
    result <- forecasting_ga(counted$fitness, rep(-2, 3), rep(2, 3), max_calls = 4000,
                             noisy = TRUE, keep_evaluations = TRUE)
    expect_identical(counted$calls(), 4000, label = seed)
    expect_identical(result$reused_values, 0L, label = seed)
    expect_identical(result$refine_calls, 0L, label = seed)
    # The fitness reported is the mean of the confirmation's values at the
    # answer, and says how many there were.
    confirming <- result$evaluations[result$evaluations$origin == "confirmation", ]
    expect_identical(nrow(confirming), 80L, label = seed)
    at_answer <- confirming[apply(confirming[, 3:5], 1, function(p) all(p == result$solution)), ]
    expect_identical(nrow(at_answer), as.integer(result$fitness_evaluations), label = seed)
    expect_equal(result$fitness, mean(at_answer$fitness), tolerance = 1e-12, label = seed)
    errors <- c(errors, abs(result$fitness - sum(result$solution^2)))
  }
  # Within half the noise's standard deviation of the answer's true value.
  expect_lt(stats::median(errors), 0.005)
})
