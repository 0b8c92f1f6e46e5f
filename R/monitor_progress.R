# What the user follows of a run: the monitor called after every scoring
# pass and the progress bar.

# NULL for no monitor, otherwise a function of (generation, best, mean,
# median, calls, sign) that returns TRUE unless the monitor asked the run to
# stop by returning FALSE. The user's monitor takes the first four as
# arguments, or, taking a single argument, a list of all five with the
# pass's best genes and the population (the form GA's users know): fitness
# values in the fitness's own sign (`sign` is -1 when maximising), genes
# named `gene_names`. `every` thins the lines of the built-in printing
# monitor. The native run puts the generator state back after every call of
# the run's control, so a monitor that draws random numbers cannot change
# the run.
monitor_function <- function(monitor, every, gene_names = NULL) {
  if (isFALSE(monitor)) return(NULL)
  if (isTRUE(monitor)) monitor <- print_generation(every)
  check_function(monitor, "monitor")
  takes <- check_callback_arguments(monitor, "monitor", c(1, 4),
                                    "function(generation, best, mean, median) or function(state)")
  if (identical(takes, 1L)) {
    return(function(generation, best, mean, median, calls, sign = 1) {
      state <- c(list(generation = generation, best = best, mean = mean, median = median,
                      fitness_calls = calls),
                 monitored_population(sign, gene_names))
      !isFALSE(monitor(state))
    })
  }
  function(generation, best, mean, median, calls, sign = 1) {
    !isFALSE(monitor(generation, best, mean, median))
  }
}

# The population of the run in progress for a monitor of one argument:
# `population` (a row per chromosome, in the run's order), its
# `population_fitness` and `best_genes`, the genes of the pass's best
# chromosome (with constraints, the best of those that satisfy them; NULL
# when none does).
monitored_population <- function(sign, gene_names) {
  current <- .Call("tavelo_current_population", PACKAGE = "tavelo")
  if (is.null(current)) return(list())
  genes <- current$genes
  colnames(genes) <- gene_names
  eligible <- which(current$violation == 0 & !is.na(current$fitness))
  best_row <- eligible[which.min(current$fitness[eligible])]
  list(best_genes = if (length(best_row)) genes[best_row, ],
       population = genes, population_fitness = sign * current$fitness)
}

# Fixed widths, so that the columns line up whatever the numbers.
print_generation <- function(every) {
  force(every)
  function(generation, best, mean, median) {
    if (generation %% every == 0) {
      cat(sprintf("generation %4d | best %13.6g | mean %13.6g\n", generation, best, mean))
    }
  }
}

# A cli progress bar over the fitness calls the search plans (`total`), or
# NULL when it is not wanted or cli is not installed. It lives as long as
# the frame `envir` (the search), so an error or interrupt also removes it.
# The share shown is that of the budget (`total` calls), of the
# `generations` or of the `time_limit`, whichever is furthest along, and so
# is the time left; the line keeps to 80 columns. Called with `done = TRUE`
# at the end of the search, it fills and closes the bar.
progress_bar <- function(show, total, sign, envir, time_limit = NULL, generations = Inf) {
  if (!show || !requireNamespace("cli", quietly = TRUE)) return(NULL)
  started <- proc.time()[["elapsed"]]
  bar <- cli::cli_progress_bar(
    total = 1000,
    format = paste("gen {cli::pb_extra$generation} | best {cli::pb_extra$best}",
                   "| {cli::pb_bar} {cli::pb_percent} | {cli::pb_extra$left}"),
    format_done = "gen {cli::pb_extra$generation} | best {cli::pb_extra$best} | done",
    extra = list(generation = 0L, best = NA, left = ""), clear = TRUE, .envir = envir)
  function(generation, best, calls, done = FALSE) {
    if (done) return(cli::cli_progress_done(id = bar, .envir = envir))
    spent <- proc.time()[["elapsed"]] - started
    shares <- c(if (is.finite(total)) calls / total, if (!is.null(time_limit)) spent / time_limit,
                if (is.finite(generations)) generation / generations)
    share <- if (length(shares) > 0) min(1, max(shares)) else NA
    left <- if (!is.na(share) && share > 0) {
      paste("left", format_seconds(spent * (1 - share) / share))
    } else ""
    cli::cli_progress_update(id = bar, set = if (is.na(share)) 0 else round(1000 * share),
                             .envir = envir,
                             extra = list(generation = generation, left = left,
                                          best = format(sign * best, digits = 6)))
  }
}

format_seconds <- function(seconds) {
  if (seconds < 60) return(sprintf("%.0fs", seconds))
  if (seconds < 3600) return(sprintf("%.0fm", seconds / 60))
  sprintf("%.1fh", seconds / 3600)
}
