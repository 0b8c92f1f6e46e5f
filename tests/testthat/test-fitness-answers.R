# One protocol for a fitness answer on every path of forecasting_ga(): one
# chromosome at a time, the whole population, the refinement and the
# workers take the same answers as one number and refuse the same ones,
# with one condition class.

answers <- list(
  double = list(value = 0.5, number = TRUE),
  integer = list(value = 1L, number = TRUE),
  logical = list(value = TRUE, number = TRUE),
  altrep = list(value = sort(c(0.5)), number = TRUE),
  named = list(value = c(a = 0.5), number = TRUE),
  raw = list(value = as.raw(1), number = FALSE),
  complex = list(value = 1i, number = FALSE),
  character = list(value = "1", number = FALSE),
  null = list(value = NULL, number = FALSE),
  list = list(value = list(1), number = FALSE),
  two = list(value = c(1, 2), number = FALSE),
  factor = list(value = factor("a"), number = FALSE)
)

# A fitness that gives `answer` in place of its value from the `at`-th call
# on (or, with `after_generations`, once the monitor has seen generation 2,
# so that only the refinement meets it).
answering <- function(answer, at = 3) {
  calls <- 0
  function(x) {
    calls <<- calls + 1
    if (calls >= at) answer else sum(x^2)
  }
}

run_path <- function(path, answer) {
  set.seed(21)
  switch(path,
    each = forecasting_ga(answering(answer), c(-1, -1), c(1, 1), generations = 2,
                          population_size = 6),
    # One answer of the kind per row, once a pass scores fewer rows than
    # the population (the founders are all new).
    whole = forecasting_ga(function(m) if (nrow(m) < 6) rep(answer, nrow(m)) else rowSums(m^2),
                           c(-1, -1), c(1, 1), generations = 2, population_size = 6,
                           vectorized = TRUE),
    refinement = {
      done <- FALSE
      forecasting_ga(function(x) if (done) answer else sum(x^2), c(-1, -1), c(1, 1),
                     generations = 2, population_size = 6,
                     monitor = function(generation, ...) { done <<- generation == 2; TRUE })
    },
    workers = forecasting_ga(local(function(x) if (x[1] > 0) answer else sum(x^2),
                                   list2env(list(answer = answer), parent = baseenv())),
                             c(-1, -1), c(1, 1), generations = 2, population_size = 6,
                             cluster = "mirai")
  )
}

test_that("every path takes the same answers as one number and refuses the rest alike", {
  paths <- c("each", "whole", "refinement")
  if (requireNamespace("mirai", quietly = TRUE) && utils::packageVersion("mirai") >= "2.0.0") {
    mirai::daemons(2, dispatcher = FALSE)
    on.exit(mirai::daemons(0))
    mirai::everywhere(NULL, .min = 2)[]
    paths <- c(paths, "workers")
  }
  for (path in paths) {
    for (name in names(answers)) {
      case <- answers[[name]]
      # Whole-population answers come one per row: a pair is not a case there.
      if (path == "whole" && name == "two") next
      label <- paste(path, name)
      outcome <- tryCatch(run_path(path, case$value), error = function(e) e)
      if (case$number) {
        expect_s3_class(outcome, "forecasting_ga")
      } else {
        expect_s3_class(outcome, "tavelo_error_callback")
        expect_match(conditionMessage(outcome), "^the fitness function (returned|must return)",
                     label = label)
        expect_match(conditionMessage(outcome), "[.]$", label = label)
      }
    }
  }
})
