test_that("zero generations score the initial population once and sort it", {
  for (iterations in c(0, -3)) {
    calls <- 0
    fitness <- function(x) {
      calls <<- calls + 1
      sum(x)
    }
    forecast <- function(...) stop("the forecast must not be called")
    set.seed(11)
    result <- native_run(fitness, L = 4, P = 6, iterations = iterations, forecast = forecast)
    expect_equal(calls, 6)
    expect_identical(dim(result), c(6L, 4L))
    expect_false(is.unsorted(rowSums(result)))
  }
})

test_that("the initial population is drawn gene by gene as (max - min) * u + min", {
  maxv <- c(5, 1, 2, 7)
  minv <- c(-5, 1, 3, 0)
  set.seed(42)
  result <- native_run(function(x) 0, L = 4, maxv = maxv, minv = minv, P = 5, iterations = 0)
  set.seed(42)
  u <- matrix(runif(20), nrow = 5, byrow = TRUE)
  expected <- sweep(sweep(u, 2, maxv - minv, `*`), 2, minv, `+`)
  # Equal fitness keeps the creation order (the sort keeps ties in order for
  # small populations).
  expect_identical(result, expected)
  expect_true(all(result[, 2] == 1))
  expect_true(all(result[, 3] >= 2 & result[, 3] <= 3))
})

test_that("bounds are coerced, and only the first chromosomeLength values are read", {
  expect_same_draws <- function(maxv, minv) {
    set.seed(3)
    native_run(function(x) 0, L = 2, maxv = maxv, minv = minv, P = 3, iterations = 0)
  }
  reference <- expect_same_draws(c(2, 4), c(0, 1))
  expect_identical(expect_same_draws(c(2L, 4L), c(0L, 1L)), reference)
  expect_identical(expect_same_draws(c(2, 4, 99, NA), c(0, 1, -99)), reference)
  expect_identical(expect_same_draws(as.raw(c(2, 4)), c(FALSE, TRUE)), reference)
  expect_identical(expect_same_draws(complex(real = c(2, 4)), c(0, 1)), reference)
})

test_that("scalar arguments accept any number-like value of length 1", {
  set.seed(5)
  reference <- native_run(P = 4, iterations = 2, elitism = 1, cp = 1)
  set.seed(5)
  coerced <- native_run(P = 4L, iterations = 2.9, elitism = TRUE, cp = 1L,
                        L = as.raw(3), maxv = rep(1, 3), minv = rep(-1, 3), fpar = 2.5, mp = complex(real = 0.1), fp = FALSE)
  expect_identical(coerced, reference)
})

test_that("conversion failures carry the package's messages, last argument first", {
  f <- function(x) 0
  cases <- list(
    list(args = list(fitness = 1), message = "cannot convert to function"),
    list(args = list(forecast = "f"), message = "cannot convert to function"),
    list(args = list(L = "a", maxv = 1, minv = 0, forecast = 3), message = "cannot convert to function"),
    list(args = list(L = c(1, 2), maxv = 1, minv = 0), message = "expecting a single value"),
    list(args = list(P = integer(0)), message = "expecting a single value"),
    list(args = list(cp = NULL), message = "expecting a single value"),
    list(args = list(fpar = c(1, 2), fitness = 1), message = "expecting a single value"),
    list(args = list(mp = "0.1"), message = "not compatible with requested type"),
    list(args = list(elitism = list(1)), message = "not compatible with requested type"),
    list(args = list(iterations = f), message = "not compatible with requested type"),
    list(args = list(maxv = "1"), message = "not compatible with requested type"),
    list(args = list(minv = NULL), message = "not compatible with requested type"),
    list(args = list(minv = list(1, 2, 3), fp = 1:2), message = "expecting a single value"),
    list(args = list(fitness = function(x) c(1, 2)), message = "expecting a single value"),
    list(args = list(fitness = function(x) NULL), message = "expecting a single value"),
    list(args = list(fitness = function(x) "a"), message = "not compatible with requested type"),
    list(args = list(fitness = function(x) list(1)), message = "not compatible with requested type")
  )
  for (case in cases) {
    expect_error(do.call(native_run, case$args), case$message, fixed = TRUE,
                 info = paste(deparse(case$args), collapse = " "))
  }
})

test_that("limits the algorithm relies on are refused before anything is built", {
  cases <- list(
    list(args = list(L = -1, maxv = 1, minv = 0), message = "chromosomeLength must be at least 0 (got -1)"),
    list(args = list(L = NA_integer_, maxv = 1, minv = 0), message = "chromosomeLength must be at least 0 (got NA)"),
    list(args = list(L = 4, maxv = rep(1, 3), minv = rep(0, 4)),
         message = "maxValues must hold at least chromosomeLength = 4 values (got 3)"),
    list(args = list(L = 4, maxv = rep(1, 4), minv = 0),
         message = "minValues must hold at least chromosomeLength = 4 values (got 1)"),
    list(args = list(P = -2, iterations = 0), message = "populationSize must be at least 0 (got -2)"),
    list(args = list(P = 0, iterations = 1),
         message = "populationSize must be at least 1 when iterations >= 1 (got 0)"),
    list(args = list(P = 4, elitism = 4),
         message = "elitism must be below populationSize = 4 when iterations >= 1 (got 4)")
  )
  for (case in cases) {
    called <- FALSE
    case$args$fitness <- function(x) {
      called <<- TRUE
      0
    }
    set.seed(1)
    before <- .Random.seed
    expect_error(do.call(native_run, case$args), case$message, fixed = TRUE)
    expect_false(called)
    expect_identical(.Random.seed, before)
  }
  # Outside a generation the same values are harmless.
  expect_identical(dim(native_run(P = 4, elitism = 9, iterations = 0)), c(4L, 3L))
})

test_that("empty populations and chromosomes without genes", {
  called <- FALSE
  set.seed(1)
  before <- .Random.seed
  empty <- native_run(function(x) {
    called <<- TRUE
    0
  }, P = 0, iterations = 0)
  expect_identical(empty, matrix(numeric(0), 0, 3))
  expect_false(called)
  expect_identical(.Random.seed, before)

  seen <- list()
  genes0 <- native_run(function(x) {
    seen[[length(seen) + 1]] <<- x
    0
  }, L = 0, maxv = numeric(0), minv = numeric(0), P = 3, iterations = 2)
  expect_identical(dim(genes0), c(3L, 0L))
  expect_length(seen, 9)
  expect_true(all(vapply(seen, identical, logical(1), numeric(0))))
})

test_that("the fitness function sees a plain double vector and its answer is coerced", {
  seen <- NULL
  native_run(function(x) {
    seen <<- x
    TRUE
  }, L = 3, P = 1, iterations = 0)
  expect_type(seen, "double")
  expect_null(attributes(seen))
  expect_length(seen, 3)

  # TRUE scores 1, an integer answer its value; NA is stored and ranks last.
  answers <- list(TRUE, 2L, NA, as.raw(0), NaN, -Inf)
  i <- 0
  set.seed(9)
  result <- native_run(function(x) {
    i <<- i + 1
    answers[[i]]
  }, P = 6, iterations = 0)
  set.seed(9)
  initial <- matrix(runif(18), 6, byrow = TRUE) * 2 - 1
  # Sorted order: -Inf (6), raw 0 (4), TRUE (1), 2L (2), then NA (3), NaN (5).
  expect_identical(result, initial[c(6, 4, 1, 2, 3, 5), ])
})

test_that("a NaN fitness never becomes the best chromosome", {
  set.seed(21)
  forecast_best <- NULL
  result <- native_run(function(x) if (x[1] > 0) NaN else sum(x^2),
                       forecast = function(genes, ...) {
                         forecast_best <<- c(forecast_best, genes[1])
                         genes
                       }, P = 8, iterations = 6)
  expect_true(all(forecast_best <= 0))
  expect_lte(result[1, 1], 0)
})

test_that("a failing fitness function leaves the next run as a first run would be", {
  set.seed(8)
  reference <- native_run(iterations = 3)
  calls <- 0
  expect_error(native_run(function(x) {
    calls <<- calls + 1
    if (calls == 7) stop("fitness broke at call 7")
    sum(x)
  }, iterations = 3), "fitness broke at call 7", fixed = TRUE)
  set.seed(8)
  expect_identical(native_run(iterations = 3), reference)
})

test_that("an R error in a callback reaches R unchanged, class included", {
  condition <- tryCatch(
    native_run(function(x) stop(structure(class = c("my_error", "error", "condition"),
                                          list(message = "custom", call = NULL)))),
    error = function(e) e)
  expect_s3_class(condition, "my_error")
  expect_identical(conditionMessage(condition), "custom")
})

test_that("a callback cannot start another run, and the outer run goes on", {
  inner <- NULL
  set.seed(2)
  reference <- native_run(iterations = 2)
  set.seed(2)
  outer <- native_run(function(x) {
    if (is.null(inner)) inner <<- tryCatch(native_run(), error = conditionMessage)
    sum(x^2)
  }, iterations = 2)
  expect_identical(inner,
                   "a tavelo run is already in progress; a callback cannot start another run")
  expect_identical(outer, reference)
  # Refused in the forecast function too.
  expect_error(native_run(forecast = function(genes, ...) native_run()),
               "already in progress", fixed = TRUE)
})
