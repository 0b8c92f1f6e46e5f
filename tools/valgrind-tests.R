# The test files that exercise the native code, run under valgrind memcheck
# (R -d valgrind), with a smaller fuzz count to keep the run short. Left
# out: the files that start worker processes, which valgrind does not
# follow and whose time limits it breaks (workers, robustness, run-state),
# and those whose native paths the listed files already take (every run with
# the default forecast runs the native trend) and whose time under valgrind
# would lengthen the stage by half (answers, native-operators, search,
# validation, run-control, methods: 86, 52, 48, 13, 11 and 10 seconds on
# their own). TAVELO_UNDER_VALGRIND also tells the fault tests to fail their
# callbacks by errors only, not by interrupts (see test-faults.R).
library(testthat)
Sys.setenv(TAVELO_FUZZ_CALLS = "150", TAVELO_UNDER_VALGRIND = "true")
files <- c("entry-point", "evolution", "faults", "fuzz", "interface", "constraints",
           "integer-genes", "random-stream", "fitness-answers", "evaluations", "batch",
           "memory", "hessian", "monitor")
results <- as.data.frame(test_dir("tests/testthat", package = "tavelo",
                                  load_package = "installed", reporter = "summary",
                                  filter = paste0("^(", paste(files, collapse = "|"), ")$"),
                                  stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("valgrind testthat: %d passed, %d failed, in %d files\n", sum(results$passed), failed,
            length(unique(results$file))))
if (failed > 0) quit(status = 1)
