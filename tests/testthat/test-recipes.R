# The vignette's recipes for workers on other machines, run as written with
# stand-ins for what this machine lacks: an `ssh` that runs the remote
# command here, and an `sbatch` that runs the job script it is given here.
# The daemons they start dial back to this process as remote ones would, so
# each recipe's run must be the serial run.

# The code of the vignette's chunk `label`, or NULL where the vignette's
# source is not at hand (R CMD check runs a copy of the tests alone).
vignette_chunk <- function(label) {
  source <- file.path("..", "..", "vignettes", "tavelo.Rmd")
  if (!file.exists(source)) return(NULL)
  lines <- readLines(source)
  start <- grep(paste0("^```\\{r ", label, "[,}]"), lines)
  if (length(start) != 1) stop("the vignette has no chunk ", label)
  end <- start + which(lines[-seq_len(start)] == "```")[1]
  paste(lines[(start + 1):(end - 1)], collapse = "\n")
}

stand_ins <- function() {
  bin <- withr::local_tempdir(.local_envir = parent.frame())
  writeLines(c("#!/bin/sh", "# ssh: runs its last argument, the remote command, here.",
               "for last; do :; done", "sh -c \"$last\" >/dev/null 2>&1 &"),
             file.path(bin, "ssh"))
  writeLines(c("#!/bin/sh", "# sbatch: runs the job script it reads here.",
               "script=$(mktemp)", "cat > \"$script\"", "sh \"$script\" >/dev/null 2>&1 &"),
             file.path(bin, "sbatch"))
  Sys.chmod(file.path(bin, c("ssh", "sbatch")), "0755")
  bin
}

test_that("the SSH and Slurm recipes of the vignette run as written", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("mirai")
  ssh <- vignette_chunk("cluster-ssh")
  slurm <- vignette_chunk("cluster-hpc")
  skip_if(is.null(ssh), "the vignette's source is not at hand")
  # The Slurm recipe's daemons dial this machine's network address.
  skip_if_not(grepl("^tcp://[^:]+:", mirai::host_url()), "this machine has no network address")
  bin <- stand_ins()
  withr::local_envvar(PATH = paste(bin, Sys.getenv("PATH"), sep = .Platform$path.sep))
  withr::local_dir(withr::local_tempdir())
  withr::local_options(tavelo.connect_timeout = getOption("tavelo.connect_timeout"))
  withr::defer(mirai::daemons(0))
  recipe <- new.env()
  recipe$slow_fitness <- function(x) sum((x - 0.2)^2)
  recipe$lower <- rep(-1, 3)
  recipe$upper <- rep(1, 3)
  # The refinement of a run on workers is L-BFGS-B; the serial run is
  # told to take it too.
  withr::local_options(tavelo.local_solver = "lbfgsb")
  serial <- forecasting_ga(recipe$slow_fitness, recipe$lower, recipe$upper, max_calls = 600,
                           seed = 11)
  # Each recipe's forecasting_ga() call, with the same budget and seed
  # (starting the daemons draws from the session's random numbers), and the
  # Slurm recipe's hour in the queue cut to a minute: a daemon that cannot
  # dial back fails the test instead of holding it for an hour.
  budgeted <- function(code) {
    code <- sub("cluster = \"mirai\"", "cluster = \"mirai\", max_calls = 600, seed = 11", code,
                fixed = TRUE)
    sub("tavelo.connect_timeout = 3600", "tavelo.connect_timeout = 60", code, fixed = TRUE)
  }
  for (code in list(ssh = ssh, slurm = slurm)) {
    eval(parse(text = budgeted(code)), recipe)
    expect_identical(recipe$result$population, serial$population)
    expect_identical(recipe$result$fitness_calls, serial$fitness_calls)
  }
  # The Slurm recipe's checkpoint was written where it says.
  expect_true(file.exists("run.rds"))
})
