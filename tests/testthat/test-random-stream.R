# The package draws Mersenne-Twister numbers with its own copy of R's
# generator. These tests hold it to runif(): the same numbers and the same
# .Random.seed afterwards, across block edges, odd but valid states, callbacks
# that draw, reseed or switch kinds, and with other kinds in use.

draw_natively <- function(n, every = n + 1L, callback = NULL) {
  .Call("tavelo_draw_uniforms", as.integer(n), as.integer(every), callback,
        PACKAGE = "tavelo")
}

# The same draws made one by one in R, with the callback at the same places.
draw_in_r <- function(n, every = n + 1L, callback = NULL) {
  draws <- numeric(n)
  for (i in seq_len(n)) {
    if (!is.null(callback) && i > 1 && (i - 1) %% every == 0) callback()
    draws[i] <- runif(1)
  }
  draws
}

with_seed_vector <- function(seed, expr) {
  assign(".Random.seed", seed, envir = globalenv())
  value <- expr
  list(value = value, seed = get(".Random.seed", envir = globalenv()))
}

# `n` draws from `seed` (a .Random.seed vector) natively and with runif():
# the same numbers and the same .Random.seed after them, made by the
# package's own generator or not, as `own` says.
# The position of the first draw where two streams part (0 when none does):
# a report of a quarter of a million differences would take minutes.
first_difference <- function(native, reference) {
  if (length(native) != length(reference)) return(-1L)
  match(TRUE, native != reference, nomatch = 0L)
}

expect_runif_stream <- function(seed, n, own, label = "") {
  native <- with_seed_vector(seed, draw_natively(n))
  reference <- with_seed_vector(seed, runif(n))
  expect_identical(native$value$own, rep(own, n), label = paste(label, "own generator"))
  expect_identical(first_difference(native$value$draws, reference$value), 0L,
                   label = paste(label, "first native draw unlike runif()'s"))
  expect_identical(native$seed, reference$seed, label = paste(label, ".Random.seed after them"))
}

# The draws of a loop with callbacks and .Random.seed after it, against the
# same loop in R.
expect_same_stream <- function(native, reference, label = "") {
  expect_identical(native$value$draws, reference$value, label = paste(label, "native draws"))
  expect_identical(native$seed, reference$seed, label = paste(label, ".Random.seed after them"))
}

# Every test starts from R's default generator and leaves the kinds and the
# seed as it found them.
local_default_rng <- function(env = parent.frame()) {
  withr::local_preserve_seed(.local_envir = env)
  withr::local_rng_version("3.6.0", .local_envir = env)
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
}

# The generator twists and tempers its blocks with the widest instructions
# the processor has; each path this processor can run is held to runif().
generator_instructions <- function(which = NULL) {
  .Call("tavelo_generator_instructions", which, PACKAGE = "tavelo")
}

block_paths <- function() {
  before <- generator_instructions()
  on.exit(generator_instructions(before))
  unique(vapply(c("portable", "sse2", "avx2"), function(path) {
    generator_instructions(path)
    generator_instructions()
  }, character(1)))
}

local_block_path <- function(path, env = parent.frame()) {
  before <- generator_instructions(path)
  withr::defer(generator_instructions(before), envir = env)
}

test_that("a long stream equals runif() and leaves the same .Random.seed, on every path", {
  local_default_rng()
  for (path in block_paths()) {
    local_block_path(path)
    for (seed in c(20261222, 1, 2)) {
      set.seed(seed)
      expect_runif_stream(.Random.seed, 250000, own = TRUE, label = paste(path, seed))
    }
  }
})

test_that("every position of the block, and odd but valid states, give runif()'s numbers", {
  local_default_rng()
  set.seed(5)
  base <- .Random.seed
  # Position 0 loads as 624 (a twist first); 625 asks for the generator's
  # default seeding; beyond 625 twists like 624.
  cases <- list(
    list(position = 1L), list(position = 0L),
    list(position = 2L), list(position = 623L), list(position = 624L),
    list(position = 625L), list(position = 700L), list(position = 100000L),
    list(position = 300L, zero_words = c(1L, 2L, 397L, 624L)),
    list(position = 624L, zero_words = 1:623)
  )
  for (path in block_paths()) {
    local_block_path(path)
    for (case in cases) {
      seed <- base
      seed[2] <- case$position
      if (!is.null(case$zero_words)) seed[2 + case$zero_words] <- 0L
      label <- paste(path, "position", case$position, "zero words", length(case$zero_words))
      expect_runif_stream(seed, 1500, own = TRUE, label = label)
    }
  }
})

test_that("the generator's paths are named and chosen as asked", {
  before <- generator_instructions()
  on.exit(generator_instructions(before))
  expect_true(before %in% c("portable", "sse2", "avx2"))
  expect_identical(generator_instructions("portable"), before)
  expect_identical(generator_instructions("best"), "portable")
  expect_identical(generator_instructions(), before)
  expect_error(generator_instructions("neon"), "which must be best, portable, sse2 or avx2")
})

test_that("callbacks that draw, reseed, restore or switch kinds stay in one stream, on every path", {
  local_default_rng()
  calls <- 0
  callback <- function() {
    calls <<- calls + 1
    switch(calls %% 8 + 1,
      runif(3),
      NULL,
      set.seed(calls),
      RNGkind("L'Ecuyer-CMRG"),
      runif(700),
      RNGkind("Mersenne-Twister"),
      {
        saved <- .Random.seed
        runif(5)
        assign(".Random.seed", saved, envir = globalenv())
      },
      {
        seed <- .Random.seed
        seed[2] <- 0L
        assign(".Random.seed", seed, envir = globalenv())
      }
    )
  }
  set.seed(11)
  start <- .Random.seed
  for (path in block_paths()) {
    local_block_path(path)
    calls <- 0
    native <- with_seed_vector(start, draw_natively(5000, every = 37, callback))
    calls <- 0
    reference <- with_seed_vector(start, draw_in_r(5000, every = 37, callback))
    expect_same_stream(native, reference, label = path)
    # Both generators took part: the package's own while Mersenne-Twister was
    # in use, R's library while L'Ecuyer-CMRG was.
    expect_true(any(native$value$own), label = path)
    expect_true(any(!native$value$own), label = path)
  }
})

test_that("other generators draw through R, exactly as runif() does", {
  local_default_rng()
  kinds <- list(
    list("Wichmann-Hill", own = FALSE), list("Marsaglia-Multicarry", own = FALSE),
    list("Knuth-TAOCP-2002", own = FALSE), list("L'Ecuyer-CMRG", own = FALSE),
    list("Mersenne-Twister", "Box-Muller", "Rounding", own = TRUE)
  )
  for (kind in kinds) {
    own <- kind$own
    kind$own <- NULL
    suppressWarnings(do.call(RNGkind, kind))
    set.seed(3)
    start <- .Random.seed
    native <- with_seed_vector(start, draw_natively(2000, every = 500, function() runif(1)))
    reference <- with_seed_vector(start, draw_in_r(2000, every = 500, function() runif(1)))
    expect_same_stream(native, reference, label = kind[[1]])
    expect_identical(all(native$value$own), own, label = kind[[1]])
  }
})

test_that("a state R cannot take as it stands stays with R's library", {
  local_default_rng()
  set.seed(9)
  seed <- .Random.seed
  # R reseeds an all-zero state from the clock. At the start of a run that
  # fresh state is written out and taken over; set by a callback, it cannot
  # be read back without writing it, so the draws go through R's library.
  zero <- replace(seed, 3:626, 0L)
  native <- with_seed_vector(seed, draw_natively(20, every = 10, function() {
    assign(".Random.seed", zero, envir = globalenv())
  }))
  expect_identical(native$value$own, rep(c(TRUE, FALSE), each = 10))
  expect_false(all(native$seed[3:626] == 0L))
  # From a negative position R reads outside its state; whatever it gets,
  # the run gets the same.
  expect_runif_stream(replace(seed, 2, -3L), 1000, own = FALSE)
})

test_that("a run with the package's generator repeats the draws of runif()", {
  local_default_rng()
  # The plain-R model draws every number with runif(): runs long enough to
  # cross many blocks must still match it, seed included.
  for (seed in c(1, 99)) {
    result <- native_and_model(seed, L = 7, P = 40, iterations = 30, mp = 0.3,
                               forecast = function(genes, ancestry, ...) {
                                 genes + runif(length(genes), -0.01, 0.01)
                               })
    expect_identical(result$native, result$model)
  }
})

test_that("options(tavelo.native_generator = FALSE) sends every draw through R, with the same runs", {
  local_default_rng()
  drawing <- function(x) sum(x^2) + runif(1) * 1e-6
  paths <- list(
    documented = function() .Call("tavelo_forecasting_ga", drawing, 3L, rep(1, 3), rep(-1, 3),
                                  0.8, 0.3, 0.5, 2L, 12L, 15L, 1L, forecast_identity,
                                  PACKAGE = "tavelo"),
    interface = function() forecasting_ga(drawing, rep(-1, 3), rep(1, 3), generations = 15,
                                          refine = FALSE)$population)
  for (path in names(paths)) {
    runs <- lapply(c(TRUE, FALSE), function(native) {
      withr::local_options(tavelo.native_generator = native)
      set.seed(11)
      list(population = paths[[path]](), seed = .Random.seed)
    })
    expect_identical(runs[[1]], runs[[2]], info = path)
  }
  withr::with_options(list(tavelo.native_generator = FALSE), {
    set.seed(12)
    expect_false(any(draw_natively(5)$own))
  })
  set.seed(12)
  expect_true(all(draw_natively(5)$own))
  withr::with_options(list(tavelo.native_generator = "no"), {
    expect_error(draw_natively(5), "option tavelo.native_generator must be TRUE or FALSE",
                 fixed = TRUE)
  })
})

test_that("fitness calls that put back a .Random.seed they saved leave the model's stream", {
  local_default_rng()
  # Each call draws and puts back the vector it found, as
  # withr::with_preserve_seed() does; R's library is then ahead of
  # .Random.seed, which must not leak into the run or into the state after it.
  put_back_own <- function(x) {
    seed <- .Random.seed
    runif(2)
    assign(".Random.seed", seed, envir = globalenv())
    sum(x^2)
  }
  # One call keeps the vector an earlier call of the same scoring pass saw,
  # after other calls have moved the state on.
  first_seen <- NULL
  put_back_first <- function(x) {
    if (is.null(first_seen)) first_seen <<- .Random.seed
    runif(1)
    if (x[1] > 0) assign(".Random.seed", first_seen, envir = globalenv())
    sum(x^2)
  }
  for (fitness in list(put_back_own, put_back_first)) {
    first_seen <- NULL
    native <- with_seed_state(3, native_run(fitness, P = 9, iterations = 4))
    first_seen <- NULL
    model <- with_seed_state(3, model_with_defaults(fitness, P = 9, iterations = 4))
    attr(model$value, "counts") <- NULL
    expect_identical(native, model)
  }
})
