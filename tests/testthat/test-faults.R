# A failure at any point of a run ends it with an R error (or R's interrupt),
# keeps every draw made up to the failure in .Random.seed and leaves nothing
# behind: the next run is the same as a first one. Leaks and invalid accesses
# on these paths are caught by the sanitizer and valgrind runs.

interrupt_now <- function() {
  tools::pskill(Sys.getpid(), tools::SIGINT)
  Sys.sleep(1)
}

# The ways a callback fails. Under valgrind only errors: the interrupt is
# taken inside Sys.sleep()'s wait, which R leaves by a jump out of the
# signal handler, and valgrind has resumed the interrupted system call's
# code after that jump and corrupted the stack (a crash in one run of the
# whole stage). The sanitizer stage and the plain run still interrupt.
failure_kinds <- c("stop", "interrupt")
if (nzchar(Sys.getenv("TAVELO_UNDER_VALGRIND"))) failure_kinds <- "stop"

failing_at <- function(k, how) {
  calls <- 0
  function(...) {
    calls <<- calls + 1
    if (calls == k) {
      if (how == "stop") stop("failed at call ", k) else interrupt_now()
    }
    if (length(list(...)) == 1) sum(..1^2) else ..1
  }
}

run_caught <- function(run) {
  tryCatch(run(), error = function(e) conditionMessage(e),
           interrupt = function(e) "interrupted")
}

test_that("a fitness function failing at any call leaves a clean state", {
  P <- 4
  iterations <- 2
  set.seed(40)
  reference <- native_run(P = P, iterations = iterations)
  for (how in failure_kinds) {
    for (k in seq_len(P * (iterations + 1))) {
      set.seed(41)
      outcome <- run_caught(function() native_run(failing_at(k, how), P = P,
                                                   iterations = iterations))
      after_native <- .Random.seed
      set.seed(41)
      expected <- run_caught(function() model_with_defaults(failing_at(k, how), P = P,
                                                            iterations = iterations))
      expect_identical(outcome, expected)
      expect_identical(after_native, .Random.seed)
      set.seed(40)
      expect_identical(native_run(P = P, iterations = iterations), reference)
    }
  }
})

test_that("a forecast function failing at any generation leaves a clean state", {
  set.seed(50)
  reference <- native_run(P = 5, iterations = 3)
  for (how in failure_kinds) {
    for (g in 1:3) {
      set.seed(51)
      outcome <- run_caught(function() native_run(forecast = failing_at(g, how), P = 5,
                                                  iterations = 3))
      after_native <- .Random.seed
      set.seed(51)
      expected <- run_caught(function() model_with_defaults(forecast = failing_at(g, how),
                                                            P = 5, iterations = 3))
      expect_identical(outcome, expected)
      expect_identical(after_native, .Random.seed)
      set.seed(50)
      expect_identical(native_run(P = 5, iterations = 3), reference)
    }
  }
})

test_that("an answer that is not one number ends the run at that call", {
  # Each call draws, so .Random.seed shows how many calls were made: a bad
  # answer at call k must leave the state a stop() at call k leaves.
  drawing_fitness <- function(k, at_k) {
    calls <- 0
    function(x) {
      calls <<- calls + 1
      u <- runif(1)
      if (calls == k) return(at_k())
      sum(x^2) + u
    }
  }
  bad_answers <- list(
    list(answer = "a", message = "not compatible with requested type"),
    list(answer = c(1, 2), message = "expecting a single value"),
    list(answer = NULL, message = "expecting a single value"),
    list(answer = list(1), message = "not compatible with requested type")
  )
  P <- 4
  iterations <- 2
  set.seed(60)
  reference <- native_run(P = P, iterations = iterations)
  for (bad in bad_answers) {
    for (k in c(1, 2, P, P + 1, P * (iterations + 1))) {
      set.seed(61)
      expect_error(native_run(drawing_fitness(k, function() bad$answer), P = P,
                              iterations = iterations),
                   bad$message, fixed = TRUE)
      after_bad_answer <- .Random.seed
      set.seed(61)
      expect_error(native_run(drawing_fitness(k, function() stop("stopped")), P = P,
                              iterations = iterations), "stopped")
      expect_identical(after_bad_answer, .Random.seed)
      set.seed(60)
      expect_identical(native_run(P = P, iterations = iterations), reference)
    }
  }
})
