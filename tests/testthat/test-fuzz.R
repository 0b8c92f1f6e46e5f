# Random arguments at every position of the entry point. Every call must either
# return a double matrix of populationSize x chromosomeLength or raise an R
# error with a message; the sanitizer and valgrind runs check that none of them
# reads or writes out of bounds or leaks. TAVELO_FUZZ_CALLS sets the number of
# calls (a larger one makes a soak run).

fuzz_values <- list(
  NULL, list(1), list(), "a", c("1", "2"), TRUE, FALSE, NA, NA_integer_, NA_real_, 0L, 1L,
  2L, 3L, -1L, 0, 1, 2.5, -0.5, NaN, Inf, -Inf, 1e10, -1e300, 1e300, 1i, complex(real = 2),
  as.raw(3), numeric(0), integer(0), c(1, 2), c(0.5, 0.5), 1:3, seq(-1, 1, length.out = 40),
  rep(NA_real_, 5), c(Inf, -Inf, NaN), c(1e308, -1e308), c(-1e308, 1e308, 1e308),
  function(x) 0, sum, quote(x), new.env()
)
fuzz_answers <- list(1, -2.5, NA, NaN, Inf, TRUE, 3L, 1i, as.raw(1), "a", NULL, c(1, 2),
                     list(1), numeric(0), matrix(1:4, 2), seq_len(1), seq_len(3))

# Callbacks that try to start a run of their own: each must be refused, and
# the run around them must go on as if nothing had happened.
nested <- new.env()
nested$tried <- 0L
nested$not_refused <- 0L
try_nested_run <- function() {
  nested$tried <- nested$tried + 1L
  outcome <- tryCatch(forecasting_ga(function(x) 0, 0, 1, generations = 1),
                      error = conditionMessage)
  if (!identical(outcome, "a tavelo run is already in progress; a callback cannot start another run")) {
    nested$not_refused <- nested$not_refused + 1L
  }
}

random_callback <- function(kind) {
  failure_rate <- sample(c(0, 0, 0.01, 0.2), 1)
  answers <- sample(fuzz_answers, 3)
  function(...) {
    if (runif(1) < failure_rate) stop("callback failure")
    if (runif(1) < 0.002) try_nested_run()
    args <- list(...)
    if (kind == "forecast" && runif(1) < 0.7) {
      return(c(args[[1]], sample(list(numeric(0), 0, 1:3), 1)[[1]]))
    }
    if (kind == "fitness" && runif(1) < 0.97) return(sum(args[[1]]))
    answers[[sample(3, 1)]]
  }
}

random_argument <- function(position) {
  if (position %in% c(1, 12) && runif(1) < 0.9) {
    return(random_callback(if (position == 1) "fitness" else "forecast"))
  }
  if (position %in% c(2, 9, 10) && runif(1) < 0.9) {
    # Small sizes mostly, so that most runs get past the checks.
    return(sample(c(0L, 1L, 2L, 3L, 5L), 1) + if (runif(1) < 0.2) 0.5 else 0)
  }
  if (position %in% c(3, 4) && runif(1) < 0.9) {
    return(runif(sample(c(0:6, 6, 6, 6), 1), -10, 10))
  }
  if (position %in% c(5, 6, 7) && runif(1) < 0.8) return(runif(1))
  if (position %in% c(8, 11) && runif(1) < 0.8) return(sample(-1:2, 1))
  sample(fuzz_values, 1)[[1]]
}

scalar_or_na <- function(value) {
  if (is.numeric(value) || is.logical(value) || is.complex(value) || is.raw(value)) {
    number <- suppressWarnings(as.integer(as.double(if (is.complex(value)) Re(value) else value)))
    return(number)
  }
  NA_integer_
}

# One argument in a few characters: its type and length, or its value when
# it is one number.
describe_argument <- function(value) {
  if (is.function(value)) return("a function")
  if ((is.numeric(value) || is.logical(value)) && length(value) == 1) return(format(value))
  paste0(typeof(value), "[", length(value), "]")
}

test_that("random arguments give a matrix of the documented shape or an R error", {
  calls <- as.integer(Sys.getenv("TAVELO_FUZZ_CALLS", "1000"))
  set.seed(20261222)
  outcomes <- c(matrix = 0L, error = 0L)
  for (i in seq_len(calls)) {
    args <- lapply(1:12, random_argument)
    # What the call was given, so that a failure says which arguments.
    label <- paste0("call ", i, ": ", paste(vapply(args, describe_argument, ""), collapse = ", "))
    fuzz_seed <- .Random.seed
    result <- tryCatch(do.call(.Call, c(list("tavelo_forecasting_ga"), args,
                                        list(PACKAGE = "tavelo"))),
                       error = function(e) e)
    assign(".Random.seed", fuzz_seed, envir = globalenv())
    # Whatever way the call ended, it left no chromosome behind.
    expect_identical(.Call("tavelo_registered_chromosomes", PACKAGE = "tavelo"), 0,
                     info = label)
    if (inherits(result, "error")) {
      outcomes[["error"]] <- outcomes[["error"]] + 1L
      expect_gt(nchar(conditionMessage(result)), 0, label = label)
    } else {
      outcomes[["matrix"]] <- outcomes[["matrix"]] + 1L
      expect_true(is.double(result) && is.matrix(result), info = label)
      expect_identical(dim(result), c(scalar_or_na(args[[9]]), scalar_or_na(args[[2]])),
                       info = label)
    }
  }
  # Both outcomes must be common, or the fuzzing explores too little.
  expect_gt(outcomes[["matrix"]], calls / 20)
  expect_gt(outcomes[["error"]], calls / 20)
  expect_identical(nested$not_refused, 0L)
  if (calls >= 1000) expect_gt(nested$tried, 0L)
})

test_that("calls whose allocations R refuses end with an error and leave nothing behind", {
  limit <- mem.maxVSize()
  on.exit(mem.maxVSize(limit))
  gc()
  mem.maxVSize(100)
  skip_if(mem.maxVSize() > 100, "the vector heap cannot be capped in this session")
  set.seed(20261223)
  for (i in 1:6) {
    # Large enough that the result matrix, a father matrix or a gene vector
    # may not fit under the cap, small enough for the native memory.
    genes <- sample(c(500L, 2000L, 4000L), 1)
    size <- sample(c(2000L, 6000L), 1)
    iterations <- sample(0:1, 1)
    result <- tryCatch(.Call("tavelo_forecasting_ga", function(x) sum(x), genes,
                             rep(1, genes), rep(0, genes), 0.8, 0.05, 0.5, 1L, size,
                             iterations, 1L, forecast_identity, PACKAGE = "tavelo"),
                       error = function(e) e)
    if (inherits(result, "error")) {
      expect_match(conditionMessage(result), "memory")
    } else {
      expect_identical(dim(result), c(size, genes))
    }
    expect_identical(.Call("tavelo_registered_chromosomes", PACKAGE = "tavelo"), 0)
  }
})
