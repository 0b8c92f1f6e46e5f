# The test files that exercise the native code, run under valgrind memcheck
# (R -d valgrind), with a smaller fuzz count to keep the run short.
library(testthat)
Sys.setenv(TAVELO_FUZZ_CALLS = "150", TAVELO_UNDER_VALGRIND = "true")
results <- as.data.frame(test_dir("tests/testthat", package = "tavelo",
                                  load_package = "installed", reporter = "summary",
                                  filter = paste("entry-point|evolution|faults|fuzz|interface",
                                                 "constraints|integer-genes|random-stream",
                                                 "fitness-answers|evaluations", sep = "|"),
                                  stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("valgrind testthat: %d passed, %d failed\n", sum(results$passed), failed))
if (failed > 0) quit(status = 1)
