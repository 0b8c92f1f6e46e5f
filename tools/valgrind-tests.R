# The test suite under valgrind memcheck (R -d valgrind), with a smaller fuzz
# count to keep the run short. Every file runs but the workers' tests: their
# native code is the code the other files run, in processes valgrind does
# not follow, and their daemons' start-up and time limits would take most of
# the run.
library(testthat)
Sys.setenv(TAVELO_FUZZ_CALLS = "150", TAVELO_UNDER_VALGRIND = "true")
files <- sub("^test-(.*)\\.R$", "\\1", list.files("tests/testthat", "^test-.*\\.R$"))
files <- setdiff(files, "workers")
results <- as.data.frame(test_dir("tests/testthat", package = "tavelo",
                                  load_package = "installed", reporter = "summary",
                                  filter = paste0("^(", paste(files, collapse = "|"), ")$"),
                                  stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("valgrind testthat: %d passed, %d failed, in %d files\n", sum(results$passed), failed,
            length(unique(results$file))))
if (failed > 0) quit(status = 1)
