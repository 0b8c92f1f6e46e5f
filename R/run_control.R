# NULL for no monitor, otherwise a function of (generation, best, mean,
# median) that leaves the generator state exactly as it found it, so that a
# monitor that draws random numbers cannot change the run.
monitor_function <- function(monitor) {
  if (isFALSE(monitor)) return(NULL)
  if (isTRUE(monitor)) monitor <- print_generation
  check_function(monitor, "monitor")
  function(generation, best, mean, median) {
    seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
    on.exit(restore_seed(seed))
    monitor(generation, best, mean, median)
    invisible(NULL)
  }
}

restore_seed <- function(seed) {
  if (is.null(seed)) {
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  } else {
    assign(".Random.seed", seed, envir = globalenv())
  }
}

print_generation <- function(generation, best, mean, median) {
  cat(sprintf("generation %4d | best %.6g | mean %.6g\n", generation, best, mean))
}

# The function the native run calls after every scoring pass, or NULL when
# nothing needs it (no monitor, no budget): it calls the monitor and answers
# how many fitness calls the next pass may make. `budget` is what the
# generations may spend; `state$stop_reason` records why the run ended.
run_control <- function(monitor, budget, state) {
  if (is.null(monitor) && is.infinite(budget)) return(NULL)
  function(generation, best, mean, median, calls) {
    if (!is.null(monitor)) monitor(generation, best, mean, median)
    remaining <- budget - calls
    if (remaining <= 0) state$stop_reason <- "max_calls"
    remaining
  }
}

# The forecast function as the run calls it: its answer is brought into the
# box before it joins the population, so that no chromosome, and no child of
# it, lies outside the bounds. A forecast gene that is NA or NaN falls back to
# the best chromosome's gene; Inf and values beyond a bound go to the bound.
boxed_forecast <- function(forecast, lower, upper) {
  force(forecast)
  genes_count <- length(lower)
  generation <- 0L
  function(genes, ancestry, steps, probability, window) {
    proposal <- forecast(genes, ancestry, steps, probability, window)
    if (!(is.numeric(proposal) || is.logical(proposal))) {
      stop_callback("the forecast function returned ", describe_value(proposal),
                    " in generation ", generation, "; it must return ", genes_count,
                    " numbers, one per gene.")
    }
    if (length(proposal) < genes_count) {
      stop_callback("the forecast function returned ", length(proposal),
                    " values in generation ", generation, "; it must return ", genes_count,
                    " numbers, one per gene.")
    }
    generation <<- generation + 1L
    proposal <- as.double(proposal[seq_len(genes_count)])
    missing <- is.na(proposal)
    proposal[missing] <- genes[missing]
    pmin(pmax(proposal, lower), upper)
  }
}

stop_callback <- function(...) {
  stop(structure(class = c("tavelo_error_callback", "error", "condition"),
                 list(message = paste0(...), call = NULL)))
}
