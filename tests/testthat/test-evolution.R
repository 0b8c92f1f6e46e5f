test_that("runs match the plain-R model bit for bit, generator state included", {
  noisy_fitness <- function(x) sum(x^2) + runif(1) / 100
  noisy_forecast <- function(genes, ancestry, par, prob, five) genes + runif(length(genes)) - 0.5
  configs <- list(
    list(P = 1, elitism = 0),
    list(P = 2, elitism = 1),
    list(P = 3, elitism = 2),
    list(P = 10, elitism = -1),
    list(P = 10, elitism = 0),
    list(P = 16, elitism = 1),
    list(P = 16, elitism = 15),
    list(P = 10, cp = 0, mp = 0),
    list(P = 10, cp = 1, mp = 1),
    list(P = 10, cp = 0.5, mp = 0.5),
    list(P = 10, cp = NaN, mp = NaN),
    list(P = 5, L = 0, maxv = numeric(0), minv = numeric(0)),
    list(P = 5, L = 1, maxv = 3, minv = 2),
    list(P = 7, L = 5, maxv = 1:5, minv = c(0, 5, 1, 1, -2)),
    list(P = 9, fitness = noisy_fitness),
    list(P = 9, forecast = noisy_forecast, elitism = 2),
    list(P = 6, forecast = function(genes, ...) seq_along(genes)),
    list(P = 6, forecast = function(genes, ...) matrix(c(genes, 7, 8, 9), 3)),
    list(P = 6, forecast = function(genes, ...) c(NA, 99, -99)),
    list(P = 8, elitism = 0, forecast = function(genes, ancestry, ...) colMeans(ancestry)),
    list(P = 8, elitism = 1, cp = 1, iterations = 12,
         forecast = function(genes, ancestry, ...) ancestry[1, ] + nrow(ancestry) / 100),
    list(P = 6, iterations = 0),
    list(P = 6, iterations = 1),
    list(P = 10, fitness = function(x) 0),
    list(P = 10, fitness = function(x) x[1] > 0, elitism = 3),
    list(P = 4, iterations = 25, fitness = function(x) round(sum(x), 1))
  )
  for (i in seq_along(configs)) {
    config <- configs[[i]]
    both <- do.call(native_and_model, c(list(seed = 100 + i), config))
    label <- paste("config", i)
    expect_identical(both$native$value, both$model$value, label = label)
    expect_identical(both$native$seed, both$model$seed, label = label)
  }
})

test_that("callbacks that reseed or replace the generator state keep one stream", {
  set.seed(99)
  saved <- .Random.seed
  restore_saved <- function(genes, ...) {
    assign(".Random.seed", saved, envir = globalenv())
    genes
  }
  reseeding_fitness <- function(x) {
    if (x[1] > 0.8) set.seed(7)
    sum(x^2)
  }
  removing_forecast <- function(genes, ...) {
    # Without .Random.seed R seeds itself afresh; the run must stay valid.
    set.seed(5)
    genes
  }
  switching_kind <- function(genes, ...) {
    if (RNGkind()[1] != "L'Ecuyer-CMRG") RNGkind("L'Ecuyer-CMRG")
    genes + runif(1) / 10
  }
  in_place <- function(genes, ...) {
    # An element assignment at top level, which R performs in place on an
    # unshared vector.
    evalq(.Random.seed[3] <- .Random.seed[3] + 1L, globalenv())
    genes
  }
  on.exit(RNGkind("default", "default", "default"), add = TRUE)
  configs <- list(
    list(P = 9, forecast = in_place),
    list(P = 9, fitness = function(x) {
      in_place(NULL)
      sum(x^2)
    }),
    list(P = 9, forecast = restore_saved),
    list(P = 9, fitness = reseeding_fitness),
    list(P = 9, forecast = removing_forecast, fitness = function(x) sum(x) + runif(1)),
    list(P = 9, forecast = switching_kind)
  )
  for (i in seq_along(configs)) {
    both <- do.call(native_and_model, c(list(seed = 200 + i), configs[[i]]))
    expect_identical(both$native$value, both$model$value, label = paste("config", i))
    expect_identical(both$native$seed, both$model$seed, label = paste("config", i))
  }
})

test_that("fitness and forecast calls follow P x (g + 1) and g", {
  for (g in c(0, 1, 4)) {
    fitness_calls <- 0
    forecast_calls <- 0
    native_run(function(x) {
      fitness_calls <<- fitness_calls + 1
      sum(x)
    }, forecast = function(genes, ...) {
      forecast_calls <<- forecast_calls + 1
      genes
    }, P = 7, iterations = g, fp = 0)
    expect_equal(c(fitness_calls, forecast_calls), c(7 * (g + 1), g))
  }
})

test_that("the forecast function gets the best genes, its father line and three scalars", {
  calls <- list()
  fitness_order <- list()
  native_run(function(x) sum(x^2), forecast = function(...) {
    calls[[length(calls) + 1]] <<- list(...)
    ..1
  }, P = 6, iterations = 8, elitism = 0, fpar = 7, fp = 0.25)
  expect_length(calls, 8)
  for (args in calls) {
    expect_null(names(args))
    genes <- args[[1]]
    ancestry <- args[[2]]
    expect_type(genes, "double")
    expect_null(attributes(genes))
    expect_type(ancestry, "double")
    expect_identical(names(attributes(ancestry)), "dim")
    expect_identical(ncol(ancestry), 3L)
    # The best chromosome itself is the last row of its father line.
    expect_identical(ancestry[nrow(ancestry), ], genes)
    expect_identical(args[3:5], list(7L, 0.25, 5L))
  }
  # A founder has no father: the first call sees a line of one row.
  expect_identical(nrow(calls[[1]][[2]]), 1L)
  expect_true(any(vapply(calls, function(a) nrow(a[[2]]) > 1, logical(1))))
})

test_that("forecast failures leave as R errors and the next run is unaffected", {
  set.seed(30)
  reference <- native_run(iterations = 4)
  failing <- list(
    list(forecast = function(...) stop("forecast broke"), message = "forecast broke"),
    list(forecast = function(...) NULL, message = "not compatible with requested type"),
    list(forecast = function(...) letters[1:3], message = "not compatible with requested type"),
    list(forecast = function(...) list(1, 2, 3), message = "not compatible with requested type"),
    list(forecast = function(...) c(1, 2),
         message = "the forecast function returned 2 values; it must return at least 3 (one per gene)")
  )
  for (case in failing) {
    expect_error(native_run(forecast = case$forecast, iterations = 4), case$message, fixed = TRUE)
    set.seed(30)
    expect_identical(native_run(iterations = 4), reference)
  }
})

test_that("a forecast returning values out of bounds or NA stores them unchanged", {
  seen <- NULL
  native_run(forecast = function(genes, ...) c(NA, 1e6, -Inf),
             fitness = function(x) {
               if (anyNA(x)) seen <<- x
               0
             }, P = 3, iterations = 1)
  expect_identical(seen, c(NA, 1e6, -Inf))
})
