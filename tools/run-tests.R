# Runs the testthat suite against the installed package and ends with one
# "N passed, N failed" line; exits non-zero on any failure or error.
library(testthat)
results <- as.data.frame(test_dir("tests/testthat", package = "tavelo",
                                  load_package = "installed", reporter = "summary",
                                  stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n",
            sum(results$passed), failed, sum(results$skipped)))
quit(status = if (failed > 0) 1 else 0)
