# A run of forecasting_ga() deletes, between generations, the chromosomes no
# later step can reach; the documented entry point keeps every one. The run
# must be the same either way, down to the ancestry matrices the forecast
# function sees.

registered <- function() .Call("tavelo_registered_chromosomes", PACKAGE = "tavelo")

test_that("forecasting_ga() holds what the father lines need, and runs as if it kept everything", {
  P <- 20L
  L <- 4L
  # The forecast reads the whole ancestry matrix, so a father line that lost
  # a chromosome would change the run.
  seen <- list()
  averaging <- function(genes, ancestry, ...) {
    seen[[length(seen) + 1L]] <<- ancestry
    colMeans(ancestry)
  }
  peak <- 0
  counting <- function(x) {
    peak <<- max(peak, registered())
    sum((x - 0.3)^2)
  }
  run_both <- function(generations) {
    seen <<- list()
    peak <<- 0
    set.seed(42)
    through_r <- forecasting_ga(counting, rep(-1, L), rep(1, L), forecast = averaging,
                                population_size = P, generations = generations, elitism = 2,
                                mutation_prob = 0.05, forecast_parameter = 1, refine = FALSE)
    list(population = through_r$population, seed = .Random.seed, ancestry = seen, peak = peak)
  }
  run_documented <- function(generations) {
    seen <<- list()
    peak <<- 0
    set.seed(42)
    population <- .Call("tavelo_forecasting_ga", counting, L, rep(1, L), rep(-1, L), 0.8, 0.05,
                        0.5, 2L, P, as.integer(generations), 1L, averaging, PACKAGE = "tavelo")
    list(population = population, seed = .Random.seed, ancestry = seen, peak = peak)
  }
  long <- run_both(1000)
  kept_all <- run_documented(1000)
  expect_identical(long$population, kept_all$population)
  expect_identical(long$seed, kept_all$seed)
  expect_identical(long$ancestry, kept_all$ancestry)
  # Every generation makes the forecast chromosome and two children per
  # breeding pass: the documented entry point holds all of them by the last
  # pass; the R interface, after 1000 generations, not even what 100 make.
  per_generation <- 1 + 2 * (floor((P - 2 - 1) / 2) + 1)
  expect_identical(kept_all$peak, P + 1000 * per_generation)
  expect_lt(long$peak, P + 100 * per_generation)
  expect_identical(registered(), 0)
})

# A result keeps the points its search scored by sharing the table's memory,
# not by a copy: the matrix must stay whole when the table, full, forgets
# its points, and when the table itself is collected.
test_that("a result's scored points stay as scored after the table forgets them and is freed", {
  inspected <- function(x) paste(capture.output(.Internal(inspect(x))), collapse = "\n")
  points <- rbind(c(1, 0.5, -1), c(-0, 2, 3), c(NaN, Inf, -Inf), c(1e-300, -7, 0.25))
  # Room for four points of three genes, so that a fifth makes it forget.
  table <- .Call("tavelo_known_values", 3L, 4 * 64, 0L, 0L, PACKAGE = "tavelo")
  for (i in seq_len(nrow(points))) {
    .Call("tavelo_known_values_add", table, points[i, ], i, PACKAGE = "tavelo")
  }
  kept <- .Call("tavelo_known_values_export", table, PACKAGE = "tavelo")$points
  .Call("tavelo_known_values_add", table, c(5, 5, 5), 5, PACKAGE = "tavelo")
  expect_null(.Call("tavelo_known_values_lookup", table, points[1, ], PACKAGE = "tavelo"))
  rm(table)
  gc()

  expect_match(inspected(kept), "a view of the table", fixed = TRUE)
  expect_identical(dim(kept), c(3L, 4L))
  expect_identical(kept[, 2], points[2, ])
  expect_identical(kept[3, 4], 0.25)
  expect_identical(sum(kept[, c(1, 2, 4)]), sum(points[c(1, 2, 4), ]))
  expect_match(inspected(kept), "a view of the table", fixed = TRUE)

  file <- withr::local_tempfile(fileext = ".rds")
  saveRDS(kept, file)
  read <- readRDS(file)
  expect_identical(read, t(points))
  expect_no_match(inspected(read), "tavelo_known_points", fixed = TRUE)

  changed <- kept
  changed[1, 1] <- 99
  expect_identical(changed[1, 1], 99)
  expect_identical(kept, t(points))
  expect_match(inspected(kept), "copied", fixed = TRUE)
})
