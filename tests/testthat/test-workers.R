# Scoring on mirai daemons and parallel clusters: the same run as in this
# process, random fitness reproducible across worker counts, what the
# fitness needs sent with it, and faults that end the run in bounded time.

skip_on_cran()
skip_if_not_installed("mirai", "2.0.0")

# A run on workers refines with L-BFGS-B, whose gradients are one pass each;
# the serial runs it is compared with refine with it too.
withr::local_options(tavelo.local_solver = "lbfgsb")

# Functions whose environment is the base environment travel to the workers
# without this file's frames.
each <- local(function(x) sum(abs(x - 0.3)) + prod(x), baseenv())
rows <- local(function(m) rowSums(abs(m - 0.3)) + apply(m, 1, prod), baseenv())
noisy <- local(function(x) sum(x^2) + stats::runif(1), baseenv())
noisy_rows <- local(function(m) rowSums(m^2) + stats::runif(nrow(m)), baseenv())

run_on <- function(cluster, fitness = each, seed = 63, ...) {
  set.seed(seed)
  result <- forecasting_ga(fitness, lower = rep(-1, 3), upper = rep(1, 3),
                           population_size = 13, generations = 4, cluster = cluster, ...)
  list(population = result$population, fitness = result$fitness,
       solution = result$solution, seed = .Random.seed)
}

# One mirai cluster for the whole file, for the tests whose subject is what
# travels to the workers and what comes back rather than the engine that
# carries it: a run that starts its own daemons spends about half a second on
# them. A run on it gives its workers their globals back afterwards. The
# tests of each engine start their own workers.
shared_workers <- mirai::make_cluster(2)
withr::defer(mirai::stop_cluster(shared_workers), teardown_env())

# Sets `count` daemons of the default profile for one block of code.
with_user_daemons <- function(count, code, dispatcher = TRUE) {
  mirai::daemons(count, dispatcher = dispatcher)
  on.exit(mirai::daemons(0))
  mirai::everywhere(NULL, .min = count)[]
  code
}

test_that("a deterministic fitness gives the serial run on any number of daemons", {
  serial <- run_on(NULL)
  for (count in c(1, 2, 4)) {
    expect_identical(run_on(count), serial, label = paste(count, "daemons"))
    expect_identical(run_on(count, rows, vectorized = TRUE), serial,
                     label = paste(count, "daemons, vectorised"))
  }
  with_user_daemons(2, {
    expect_identical(run_on("mirai"), serial)
    expect_identical(run_on("mirai", rows, vectorized = TRUE), serial)
  })
  cluster <- mirai::make_cluster(2)
  on.exit(mirai::stop_cluster(cluster))
  expect_identical(run_on(cluster), serial)
})

test_that("without mirai, cluster = N starts socket workers and says once that mirai is faster", {
  engine_for_run <- get("engine_for_run", envir = asNamespace("tavelo"))
  engine_state <- get("engine_state", envir = asNamespace("tavelo"))
  withr::defer(engine_state$suggested <- FALSE)
  engine_state$suggested <- FALSE
  expect_message(first <- engine_for_run(2L, use_mirai = FALSE), "install the mirai package")
  on.exit(first$close())
  expect_silent(second <- engine_for_run(1L, use_mirai = FALSE))
  second$close()
  expect_identical(c(first$kind, first$size()), c("parallel", "2"))
})

test_that("a fitness that draws gives the same run on 1, 2 or 4 workers of any kind", {
  reference <- run_on(1, noisy)
  expect_identical(run_on(2, noisy), reference)
  expect_identical(run_on(4, noisy), reference)
  with_user_daemons(3, expect_identical(run_on("mirai", noisy), reference))
  cluster <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cluster))
  expect_identical(run_on(cluster, noisy), reference)
  # The streams come from the run's starting state.
  expect_false(identical(run_on(2, noisy, seed = 64)$population, reference$population))
  # A vectorised fitness draws from each block's first row's stream: the
  # same number of workers repeats the run.
  expect_identical(run_on(2, noisy_rows, vectorized = TRUE),
                   run_on(2, noisy_rows, vectorized = TRUE))
})

test_that("blocks of a set size give the serial run, and a drawing vectorised fitness repeats on any count", {
  # Passes of 13 rows in blocks of 3: more blocks than workers, handed out
  # as workers become free (mirai's dispatcher, which the package's own
  # daemons then start with; clusterApplyLB() on a parallel cluster).
  serial <- run_on(NULL)
  expect_identical(run_on(2, block_size = 3), serial)
  with_user_daemons(2, expect_identical(run_on("mirai", rows, vectorized = TRUE, block_size = 3),
                                        serial))
  cluster <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cluster))
  expect_identical(run_on(cluster, block_size = 3), serial)
  drawing <- run_on(1, noisy_rows, vectorized = TRUE, block_size = 4)
  expect_identical(run_on(3, noisy_rows, vectorized = TRUE, block_size = 4), drawing)
  expect_identical(run_on(cluster, noisy_rows, vectorized = TRUE, block_size = 4), drawing)
  # Each block draws from its first row's stream: other sizes, other draws.
  expect_false(identical(run_on(1, noisy_rows, vectorized = TRUE, block_size = 5)$population,
                         drawing$population))
})

test_that("row_timeout stops the calls that hang and ranks their rows last, on workers too", {
  # Points whose first gene is above 0.5 hang (for a minute, were they not
  # stopped); the others answer at once.
  hanging <- local(function(x) {
    if (x[1] > 0.5) {
      until <- Sys.time() + 60
      while (Sys.time() < until) NULL
    }
    sum(x^2)
  }, baseenv())
  hanging_rows <- local(function(m) {
    if (any(m[, 1] > 0.5)) {
      until <- Sys.time() + 60
      while (Sys.time() < until) NULL
    }
    rowSums(m^2)
  }, baseenv())
  for (cluster in list(NULL, 2)) {
    set.seed(21)
    started <- Sys.time()
    expect_warning(
      result <- forecasting_ga(hanging, rep(-1, 2), rep(1, 2), population_size = 6,
                               generations = 1, refine = FALSE, cluster = cluster,
                               row_timeout = 0.2, keep_evaluations = TRUE),
      "rows took longer than `row_timeout` (0.2 seconds) and were ranked last with the value NA",
      fixed = TRUE)
    expect_lt(as.numeric(Sys.time() - started, units = "secs"), 20)
    calls <- result$evaluations
    hung <- calls$x1 > 0.5
    expect_gt(sum(hung), 0)
    expect_identical(result$timed_out_rows, sum(hung))
    expect_true(all(is.na(calls$fitness[hung])))
    expect_identical(calls$fitness[!hung], calls$x1[!hung]^2 + calls$x2[!hung]^2)
    expect_true(all(is.na(utils::tail(result$population_fitness,
                                      sum(result$population[, 1] > 0.5)))))
  }
  # A vectorised call that hangs costs its whole block; the rest are scored.
  set.seed(22)
  expect_warning(
    rows <- forecasting_ga(hanging_rows, rep(-1, 2), rep(1, 2), population_size = 8,
                           generations = 0, refine = FALSE, vectorized = TRUE, cluster = 4,
                           row_timeout = 0.2),
    "rows took longer than `row_timeout`", fixed = TRUE)
  scored <- !is.na(rows$population_fitness)
  expect_identical(rows$timed_out_rows, sum(!scored))
  expect_identical(rows$population_fitness[scored], rowSums(rows$population[scored, , drop = FALSE]^2))
  # A fitness that ends in time is not touched, and its own errors still end the run.
  set.seed(21)
  quick <- forecasting_ga(each, rep(-1, 2), rep(1, 2), population_size = 8, generations = 2,
                          refine = FALSE, row_timeout = 30)
  set.seed(21)
  expect_identical(quick$population,
                   forecasting_ga(each, rep(-1, 2), rep(1, 2), population_size = 8,
                                  generations = 2, refine = FALSE)$population)
  expect_identical(quick$timed_out_rows, 0L)
  failing <- function(x) stop("the model diverged")
  expect_error(forecasting_ga(failing, rep(-1, 2), rep(1, 2), generations = 1,
                              row_timeout = 30),
               "the model diverged")
})

test_that("row i of a pass draws from substream i - 1 of the pass's stream", {
  # The seeds are made natively: the same chain as parallel's, for states
  # with words above 2^31 (negative integers) and counts 0, 1 and many.
  substream_seeds <- get("substream_seeds", envir = asNamespace("tavelo"))
  chain <- function(seed, count) {
    seeds <- vector("list", count)
    for (i in seq_len(count)) {
      seeds[[i]] <- seed
      seed <- parallel::nextRNGSubStream(seed)
    }
    seeds
  }
  starts <- list(c(10407L, 1L, 2L, 3L, 4L, 5L, 6L),
                 c(10407L, -1L, -2147483647L, 2147483647L, -209L, -22853L, 1L),
                 withr::with_seed(3, .Random.seed, .rng_kind = "L'Ecuyer-CMRG"))
  for (start in starts) {
    for (count in c(0, 1, 300)) {
      expect_identical(substream_seeds(start, count), chain(start, count))
    }
  }
  # What a drawing fitness sees on the workers: its first number is the
  # first draw of its row's substream.
  draw <- local(function(x) stats::runif(1), baseenv())
  worker_stream_seed <- get("worker_stream_seed", envir = asNamespace("tavelo"))
  set.seed(8)
  pass_stream <- parallel::nextRNGStream(worker_stream_seed())
  expected <- vapply(chain(pass_stream, 13), function(seed) {
    withr::with_preserve_seed({
      assign(".Random.seed", seed, envir = globalenv())
      stats::runif(1)
    })
  }, 0)
  set.seed(8)
  result <- forecasting_ga(draw, lower = rep(-1, 3), upper = rep(1, 3),
                           population_size = 13, generations = 0, refine = FALSE,
                           cluster = shared_workers)
  expect_identical(sort(result$population_fitness), sort(expected))
})

test_that("the user's daemons keep their generator state and globals after a run", {
  with_user_daemons(2, {
    mirai::everywhere({
      set.seed(5)
      assign("shared_helper", "the worker's own", envir = globalenv())
    })[]
    before <- mirai::collect_mirai(mirai::everywhere(list(.Random.seed, shared_helper)))
    fitness <- local(function(x) shared_helper(x) + stats::runif(1), globalenv())
    run_on("mirai", fitness, export = list(shared_helper = local(function(x) sum(x), baseenv())))
    after <- mirai::collect_mirai(mirai::everywhere(list(.Random.seed, shared_helper)))
    expect_identical(after, before)
    expect_identical(mirai::collect_mirai(mirai::everywhere(getOption("tavelo.scoring"))),
                     list(NULL, NULL))
  })
})

test_that("daemons that connect during a run are prepared and the run is unchanged", {
  mirai::daemons(url = mirai::local_url())
  on.exit(mirai::daemons(0))
  mirai::launch_local(1)
  mirai::everywhere(assign("shared_value", "before", envir = globalenv()), .min = 1)[]
  launched <- 0
  launching <- function(genes, ...) {
    if (launched < 2) {
      launched <<- launched + 1
      mirai::launch_local(1)
      # Let the new daemon connect (slowly under the sanitizers) before the
      # next pass.
      deadline <- Sys.time() + 60
      while (mirai::status()$connections < launched + 1 && Sys.time() < deadline) {
        Sys.sleep(0.05)
      }
    }
    genes
  }
  fitness <- local(function(x) sum(x^2) + stats::runif(1), baseenv())
  expected <- run_on(1, fitness, forecast = forecast_identity)
  exported <- list(shared_value = "during")
  expect_identical(run_on("mirai", fitness, forecast = launching, export = exported), expected)
  expect_identical(launched, 2)
  expect_identical(mirai::status()$connections, 3L)
  # The first daemon has its own value back; the others never had one.
  left <- mirai::collect_mirai(mirai::everywhere(
    if (exists("shared_value")) shared_value else "absent"))
  expect_identical(sort(unlist(left)), c("absent", "absent", "before"))
})

test_that("globals are found and sent; what cannot be found is named by the error", {
  # A helper and a constant in the global environment, as users write them.
  assign("tavelo_test_helper", function(x) sum(x^2) * tavelo_test_scale, envir = globalenv())
  assign("tavelo_test_scale", 2, envir = globalenv())
  on.exit(rm(list = c("tavelo_test_helper", "tavelo_test_scale"), envir = globalenv()))
  uses_helper <- function(x) tavelo_test_helper(x)
  environment(uses_helper) <- globalenv()
  expect_identical(run_on(shared_workers, uses_helper), run_on(NULL, uses_helper))

  # Looked up by name: invisible to the search for globals.
  by_name <- function(x) get("tavelo_test_helper")(x)
  environment(by_name) <- globalenv()
  expect_error(run_on(shared_workers, by_name),
               paste0("the fitness function failed on a worker of `cluster`: object ",
                      "'tavelo_test_helper' not found; send it to the workers with ",
                      "`export = \"tavelo_test_helper\"`."),
               fixed = TRUE, class = "tavelo_error_worker")
  expect_identical(run_on(shared_workers, by_name,
                          export = c("tavelo_test_helper", "tavelo_test_scale")),
                   run_on(NULL, by_name))
  expect_identical(run_on(shared_workers, by_name,
                          export = list(tavelo_test_helper = function(x) sum(x^2),
                                        tavelo_test_scale = 1)),
                   run_on(NULL, function(x) sum(x^2)))

  # A package the workers do not attach by themselves.
  titled <- local(function(x) nchar(toTitleCase("a")) + sum(x), globalenv())
  expect_error(run_on(shared_workers, titled), "could not find function \"toTitleCase\"",
               fixed = TRUE, class = "tavelo_error_worker")
  expect_identical(run_on(shared_workers, titled, packages = "tools"),
                   run_on(NULL, function(x) 1 + sum(x)))
  expect_error(run_on(shared_workers, each, packages = "tavelo.no.such.package"),
               "package 'tavelo.no.such.package' cannot be loaded on a worker of `cluster`",
               fixed = TRUE, class = "tavelo_error_worker")
})

test_that("bad settings for the workers are refused naming the argument", {
  cases <- list(
    refused("`cluster` must be NULL, a number of local workers, \"mirai\"", cluster = "daemons"),
    refused("`cluster` must be at most", cluster = 1e6),
    refused("`cluster` is \"mirai\" but no mirai daemons are set", cluster = "mirai"),
    refused("`export` must be a character vector of names", cluster = 2, export = 3),
    refused("`export` must be a character vector of names or a list whose every element is named", cluster = 2, export = list(1)),
    refused("`export` names `tavelo_no_such_object`, which does not exist", cluster = 2, export = "tavelo_no_such_object"),
    refused("`packages` must be a character vector of package names", cluster = 2, packages = NA_character_),
    refused("`block_size` splits the scoring passes on the workers of `cluster`, and this run has none", block_size = 5),
    refused("`block_size` must be a single whole number from 1 to 2147483647, not 0.", cluster = 2, block_size = 0),
    refused("`block_size` must be a single whole number from 1", cluster = 2, block_size = "5"),
    refused("`row_timeout` must be a single positive number of seconds, not 0.", row_timeout = 0),
    refused("`row_timeout` must be a single positive number of seconds", row_timeout = Inf),
    refused("`row_timeout` must be a single positive number of seconds", row_timeout = c(1, 2))
  )
  expect_refusals(cases, base = list(fitness = each, lower = rep(-1, 2), upper = rep(1, 2),
                                     generations = 1))
  # The cores counted are those this process may use (mc.cores among them),
  # not the machine's.
  if (requireNamespace("parallelly", quietly = TRUE)) {
    withr::local_options(mc.cores = 1)
    expect_identical(tavelo:::local_daemons_limit(), 16L)
    expect_error(forecasting_ga(each, rep(-1, 2), rep(1, 2), generations = 1, cluster = 17),
                 "`cluster` must be at most 16 (four local daemons per core this R process may use)",
                 fixed = TRUE)
  }
  refused <- list(NULL = function(x) NULL, list = function(x) list(1),
                  factor = function(x) factor("a"),
                  pair = function(x) c(1, 2))
  for (name in names(refused)) {
    answer <- refused[[name]]
    environment(answer) <- baseenv()
    expect_error(forecasting_ga(answer, rep(-1, 2), rep(1, 2), population_size = 4,
                                generations = 1, cluster = shared_workers),
                 "for row 1 of scoring pass 0 on a worker; it must return a single number",
                 fixed = TRUE, label = name)
  }
})

test_that("integer and logical answers on workers give the serial run", {
  # Mixed answer types within a block, as the run's process would take them.
  mixed <- local(function(x) if (x[1] > 0) as.integer(round(10 * sum(x))) else x[2] > 0,
                 baseenv())
  expect_identical(run_on(shared_workers, mixed), run_on(NULL, mixed))
})

test_that("a daemon that dies is replaced by the others; errors and interrupts end the run", {
  skip_on_os("windows")
  flag <- tempfile()
  # The first call on a worker after the flag appears ends that worker.
  dying <- local(function(x) {
    if (file.exists(flag) && suppressWarnings(file.remove(flag))) tools::pskill(Sys.getpid())
    sum(x^2)
  }, list2env(list(flag = flag), parent = baseenv()))
  slow <- local(function(x) {
    Sys.sleep(0.2)
    sum(x^2)
  }, baseenv())
  failing <- local(function(x) stop("no model for these genes"), baseenv())
  # Interrupts this process half a second into the second scoring pass (7
  # rows of 0.2 s on each of two workers), whatever the time the workers
  # took to start.
  interrupting <- function() {
    sent <- FALSE
    function(genes, ...) {
      if (!sent) {
        sent <<- TRUE
        system(sprintf("(sleep 0.5; kill -INT %d) > /dev/null 2>&1 &", Sys.getpid()))
      }
      genes
    }
  }

  squares <- local(function(x) sum(x^2), baseenv())
  for (dispatcher in c(TRUE, FALSE)) {
    with_user_daemons(2, dispatcher = dispatcher, {
      # The lost rows are scored again by the daemon left: the serial run.
      file.create(flag)
      expect_identical(run_on("mirai", dying), run_on(NULL, squares))
      expect_false(file.exists(flag))
      # The daemon left answers the next task; when it dies too, with no
      # daemon left, the run ends and says so.
      expect_identical(mirai::mirai(1 + 1)[], 2)
      file.create(flag)
      elapsed <- system.time(expect_error(run_on("mirai", dying), "no daemon of `cluster` is left",
                                          class = "tavelo_error_cluster"))[["elapsed"]]
      expect_lt(elapsed, 20)
    })
    with_user_daemons(2, dispatcher = dispatcher, {
      # Without resends the first loss ends the run.
      withr::with_options(list(tavelo.worker_retries = 0), {
        file.create(flag)
        expect_error(run_on("mirai", dying), "its tasks were sent again 0 times",
                     class = "tavelo_error_cluster")
      })

      expect_error(run_on("mirai", failing),
                   "the fitness function failed on a worker of `cluster`: no model for these genes",
                   fixed = TRUE, class = "tavelo_error_worker")
      expect_identical(run_on("mirai"), run_on(NULL))
    })
  }

  with_user_daemons(2, {
    elapsed <- system.time(expect_error(run_on("mirai", slow, forecast = interrupting()),
                                        "their tasks were cancelled",
                                        class = "tavelo_error_cluster"))[["elapsed"]]
    expect_lt(elapsed, 20)
    # No answer of the cancelled tasks is taken by the next run.
    expect_identical(run_on("mirai"), run_on(NULL))
  })

  # Daemons the run started stand in for one another too, and are stopped
  # after a fault.
  file.create(flag)
  expect_identical(run_on(2, dying), run_on(NULL, squares))
  elapsed <- system.time(expect_error(run_on(2, slow, forecast = interrupting()),
                                      "their tasks were cancelled.", fixed = TRUE,
                                      class = "tavelo_error_cluster"))[["elapsed"]]
  expect_lt(elapsed, 20)
})

test_that("daemons that never connect end the run after the connection timeout", {
  withr::local_options(tavelo.connect_timeout = 0.5)
  mirai::daemons(url = mirai::local_url())
  on.exit(mirai::daemons(0))
  elapsed <- system.time(expect_error(run_on("mirai"), "no mirai daemon of `cluster` connected within 0.5 seconds",
                                      fixed = TRUE, class = "tavelo_error_cluster"))[["elapsed"]]
  expect_lt(elapsed, 10)
})

test_that("runs on workers leave the generator's kind and a fresh session's randomness alone", {
  # A language object among the fitness's arguments reaches it unevaluated,
  # on workers as in this process.
  by_expression <- local(function(x, expr) eval(expr, list(p = x)), baseenv())
  serial <- run_on(NULL, by_expression, expr = quote(sum(abs(p - 0.3))))
  expect_identical(run_on(2, by_expression, expr = quote(sum(abs(p - 0.3)))), serial)
  # A user's socket workers that had not drawn are left on their own kind.
  cluster <- parallel::makeCluster(1)
  on.exit(parallel::stopCluster(cluster))
  run_on(cluster, noisy)
  expect_identical(parallel::clusterEvalQ(cluster, RNGkind()[1])[[1]], "Mersenne-Twister")
  # In fresh sessions (no .Random.seed yet): R's kind stays as it was after
  # a run with its own daemons, and two sessions draw different numbers.
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(tavelo)",
    "r <- forecasting_ga(function(x) sum(x^2) + runif(1), c(-1, -1), c(1, 1),",
    "                    generations = 1, cluster = 2, refine = FALSE, noisy = TRUE)",
    "set.seed(42)",
    "cat(RNGkind()[1], runif(1), r$population_fitness[1:3], '\\n')"), script)
  run_fresh <- function() {
    out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE,
                   env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
    strsplit(trimws(out[length(out)]), " ")[[1]]
  }
  first <- run_fresh()
  second <- run_fresh()
  expect_identical(first[1:2], c("Mersenne-Twister", "0.914806"))
  expect_false(identical(first[3:5], second[3:5]))
})

test_that("worker_setup runs on each worker before it scores", {
  # `setup_shift` exists only where the setup made it: in the workers'
  # global environment.
  shifted <- local(function(x) sum(abs(x - setup_shift)) + prod(x), globalenv())
  serial <- run_on(NULL, local(function(x) sum(abs(x - 0.3)) + prod(x), baseenv()))
  expect_identical(run_on(2, shifted, worker_setup = quote(setup_shift <- 0.3)), serial)
  # A function of no arguments does as well; what it draws stays out of the
  # workers' streams, so a drawing fitness gives the run it gives without it.
  drawing_setup <- function() {
    stats::runif(5)
    assign("setup_shift", 0.3, envir = globalenv())
  }
  expect_identical(run_on(2, shifted, worker_setup = drawing_setup), serial)
  expect_identical(run_on(2, noisy, worker_setup = drawing_setup), run_on(2, noisy))
  cases <- list(
    refused("`worker_setup` failed on a worker of `cluster`: the data set is missing",
            cluster = 2, worker_setup = quote(stop("the data set is missing")),
            .class = "tavelo_error_worker"),
    refused("`worker_setup` is run on the workers of `cluster`, and this run has none",
            worker_setup = quote(x <- 1)),
    refused("`worker_setup` must be an expression (made with quote()) or a function of no arguments",
            cluster = 2, worker_setup = 3),
    refused("`worker_setup` must be an expression (made with quote()) or a function of no arguments",
            cluster = 2, worker_setup = function(data) data))
  expect_refusals(cases, base = list(fitness = each, lower = rep(-1, 2), upper = rep(1, 2),
                                     generations = 1))
})

test_that("a fitness that draws on workers continues exactly, on the run's own workers", {
  drawing <- local(function(x) sum((x - 0.2)^2) + 1e-3 * stats::runif(1), baseenv())
  folder <- withr::local_tempdir()
  flag <- file.path(folder, "fail-once")
  path <- file.path(folder, "run.rds")
  # Fails on a worker, once, at the first point far up in the first gene.
  failing <- local(function(x) {
    if (file.exists(flag) && x[1] > 0.9) {
      unlink(flag)
      stop("the simulator crashed")
    }
    sum((x - 0.2)^2) + 1e-3 * stats::runif(1)
  }, list2env(list(flag = flag), parent = baseenv()))
  set.seed(7)
  whole <- forecasting_ga(drawing, rep(-1, 3), rep(1, 3), max_calls = 600, cluster = 2,
                          progress = FALSE)
  after_whole <- .Random.seed
  file.create(flag)
  set.seed(7)
  expect_error(forecasting_ga(failing, rep(-1, 3), rep(1, 3), max_calls = 600, cluster = 2,
                              checkpoint = path, checkpoint_every = 1, progress = FALSE),
               "the simulator crashed")
  # Twice from the one file, from different sessions' seeds: the saved
  # streams, not the session's, decide; the saved run's two workers are
  # asked for again.
  firsts <- lapply(c(1, 99), function(seed) {
    set.seed(seed)
    continued <- continue_run(path, fitness = drawing, checkpoint = NULL, progress = FALSE)
    list(population = continued$population, solution = continued$solution,
         seed = .Random.seed)
  })
  for (continued in firsts) {
    expect_identical(continued$population, whole$population)
    expect_identical(continued$solution, whole$solution)
    expect_identical(continued$seed, after_whole)
  }
  on_cluster <- forecasting_ga(drawing, rep(-1, 3), rep(1, 3), max_calls = 100,
                               cluster = shared_workers, progress = FALSE)
  expect_message(continue_run(on_cluster, max_calls = 120, progress = FALSE),
                 "scored on a cluster, which cannot be saved with it")
})

test_that("a daemon that freezes costs its tasks' deadline, not the run", {
  skip_on_os("windows")
  folder <- withr::local_tempdir()
  flag <- file.path(folder, "freeze")
  pid_file <- file.path(folder, "pid")
  # Freezes its daemon (SIGSTOP), once, at the first point far up in the
  # first gene, as a suspended machine would.
  freezing <- local(function(x) {
    if (file.exists(flag) && x[1] > 0.5) {
      unlink(flag)
      writeLines(as.character(Sys.getpid()), pid_file)
      tools::pskill(Sys.getpid(), tools::SIGSTOP)
    }
    sum(x^2)
  }, list2env(list(flag = flag, pid_file = pid_file), parent = baseenv()))
  withr::defer(if (file.exists(pid_file)) {
    tools::pskill(as.integer(readLines(pid_file)), tools::SIGCONT)
  })
  set.seed(3)
  serial <- forecasting_ga(freezing, rep(-1, 3), rep(1, 3), population_size = 10,
                           generations = 5, refine = FALSE, progress = FALSE)
  file.create(flag)
  withr::local_options(tavelo.task_deadline_slack = 1)
  set.seed(3)
  said <- character(0)
  frozen <- withCallingHandlers(
    forecasting_ga(freezing, rep(-1, 3), rep(1, 3), population_size = 10,
                   generations = 5, refine = FALSE, cluster = 2, row_timeout = 0.2,
                   progress = FALSE),
    message = function(m) {
      said <<- c(said, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  expect_true(file.exists(pid_file))
  expect_identical(frozen$population, serial$population)
  expect_identical(frozen$solution, serial$solution)
  # The run's own daemons are started again once, after the pass whose task
  # timed out: the frozen one gets no task of a later pass to wait for.
  expect_identical(sum(grepl("did not answer within its task's deadline", said)), 1L)
  # A pass waits at most its tasks' deadline (here 5 rows x 0.2 s + 1 s).
  expect_lt(frozen$elapsed, 6 * 3 * 2 + 10)
})

test_that("a map function as cluster gives the serial run, with any engine behind it", {
  serial <- run_on(NULL)
  drawing_serial <- run_on(2, fitness = noisy)
  sockets <- parallel::makeCluster(2)
  withr::defer(parallel::stopCluster(sockets))
  maps <- list(
    in_this_process = function(X, FUN) lapply(X, FUN),
    par_lapply = structure(function(X, FUN) parallel::parLapply(sockets, X, FUN),
                           workers = 2L))
  for (name in names(maps)) {
    expect_identical(run_on(maps[[name]]), serial, info = name)
    # A fitness that draws gets the rows' own streams, as on daemons.
    expect_identical(run_on(maps[[name]], fitness = noisy)[c("population", "solution")],
                     drawing_serial[c("population", "solution")], info = name)
  }
  # What the workers lack comes back as on the other engines.
  expect_error(run_on(maps$par_lapply, packages = "no.such.package.anywhere"),
               "package 'no.such.package.anywhere' cannot be loaded",
               class = "tavelo_error_worker")
  expect_error(run_on(function(X, FUN) "nothing"), "it must return a list of one result",
               class = "tavelo_error_cluster")
  expect_error(run_on(function(X) X), "must take `X` and `FUN`",
               class = "tavelo_error_argument")
  # A future plan is told apart from a cluster, and shown the hook.
  plan <- structure(function(...) NULL, class = c("multisession", "cluster", "multiprocess",
                                                  "future", "FutureStrategy", "function"))
  expect_error(run_on(plan), "future.apply::future_lapply(X, FUN)", fixed = TRUE,
               class = "tavelo_error_argument")
})
