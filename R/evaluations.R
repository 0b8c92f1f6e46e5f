# The archive of a search (`keep_evaluations = TRUE`): one row per fitness
# call, with the generation, where the point came from, its genes and its
# value, and the start points a later search takes from it (`suggestions`).

# A log the search writes into: `phase()` says what the calls being made
# are for (and the generation they follow); the rows of an epoch's
# generations get their origin once the epoch has returned and said which
# chromosome each call scored. Its columns live in this closure, where
# `<<-` changes them in place, and grow by doubling, so that a long run's
# log costs time in proportion to its rows.
evaluation_log <- function(genes) {
  rows <- 0L
  points <- matrix(NA_real_, 1024L, genes)
  values <- rep(NA_real_, 1024L)
  origin <- rep(NA_character_, 1024L)
  generation <- rep(NA_integer_, 1024L)
  # The phase each call was made in, which labelling leaves as it was: the
  # generation calls of an epoch continued after its refinement come after
  # that refinement's rows, and are told apart from them by it.
  phase_of <- rep(NA_character_, 1024L)
  phase_now <- "generations"
  generation_now <- NA_integer_
  grow <- function(needed) {
    capacity <- length(values)
    grown <- max(2L * capacity, needed)
    points <<- rbind(points, matrix(NA_real_, grown - capacity, genes))
    values <<- c(values, rep(NA_real_, grown - capacity))
    origin <<- c(origin, rep(NA_character_, grown - capacity))
    generation <<- c(generation, rep(NA_integer_, grown - capacity))
    phase_of <<- c(phase_of, rep(NA_character_, grown - capacity))
  }
  list(
    phase = function(phase, after_generation = NA_integer_) {
      phase_now <<- phase
      generation_now <<- as.integer(after_generation)
    },
    append = function(genes_rows, numbers) {
      taken <- rows + seq_len(nrow(genes_rows))
      if (length(taken) == 0) return(invisible())
      if (taken[length(taken)] > length(values)) grow(taken[length(taken)])
      points[taken, ] <<- genes_rows
      values[taken] <<- numbers
      origin[taken] <<- phase_now
      phase_of[taken] <<- phase_now
      generation[taken] <<- generation_now
      rows <<- taken[length(taken)]
    },
    rows = function() rows,
    # What the log holds, for a saved search, and the same put back.
    memory = function() {
      kept <- seq_len(rows)
      list(points = points[kept, , drop = FALSE], values = values[kept], origin = origin[kept],
           generation = generation[kept], phase_of = phase_of[kept], phase = phase_now,
           generation_now = generation_now)
    },
    restore = function(saved) {
      rows <<- length(saved$values)
      points <<- rbind(saved$points, matrix(NA_real_, 1024L, genes))
      values <<- c(saved$values, rep(NA_real_, 1024L))
      origin <<- c(saved$origin, rep(NA_character_, 1024L))
      generation <<- c(saved$generation, rep(NA_integer_, 1024L))
      phase_of <<- c(saved$phase_of, rep(NA_character_, 1024L))
      phase_now <<- saved$phase
      generation_now <<- saved$generation_now
    },
    # The epoch's generation calls are the rows after `after_row` made in
    # the generations; the rows of its refinement keep their labels.
    label = function(after_row, origins, generations) {
      later <- seq.int(after_row + 1L, length.out = rows - after_row)
      taken <- later[phase_of[later] == "generations"][seq_along(origins)]
      origin[taken] <<- origins
      generation[taken] <<- generations
    },
    frame = function(gene_names, sign) {
      kept <- seq_len(rows)
      genes_kept <- points[kept, , drop = FALSE]
      colnames(genes_kept) <- gene_names
      data.frame(generation = generation[kept], origin = origin[kept], genes_kept,
                 fitness = sign * values[kept], check.names = FALSE, stringsAsFactors = FALSE)
    }
  )
}

# The objective with every call written into `log`. In the whole-population
# modes it is shown a matrix of rows and answers one value per row.
logging_objective <- function(objective, log, whole_population) {
  force(objective)
  function(x) {
    value <- objective(x)
    rows <- if (whole_population) x else matrix(x, nrow = 1)
    numbers <- if (is.numeric(value) || is.logical(value)) as.double(value) else
      rep(NA_real_, nrow(rows))
    if (length(numbers) == nrow(rows)) log$append(rows, numbers)
    value
  }
}

# Gives the calls of one epoch's generations, the rows after `after_row`,
# their generation and origin: in pass 0 the founders (the user's
# suggestions first, or after a restart the restart's founders), later the
# elite (positions below `elitism`), the forecast chromosome (at `elitism`)
# and the children. The rows and the run's calls are in the same order.
label_epoch_calls <- function(log, after_row, run, offset, elitism, suggestions, restart) {
  passes <- run$call_passes
  positions <- run$call_positions
  founders <- if (restart > 0) rep("restart", length(positions)) else
    ifelse(positions < suggestions, "suggestion", "founder")
  log$label(after_row,
            ifelse(passes == 0, founders,
                   ifelse(positions < elitism, "elite",
                          ifelse(positions == elitism, "forecast", "child"))),
            as.integer(offset + passes))
}

# Start points and known values from an earlier search: a result of
# forecasting_ga() (its population and its answer) or a data frame with a
# column per gene (named as the bounds, or the first columns) and a column
# `fitness`. Returns the points to place as founders (the best first, at most
# a population's worth) and every point with a finite value, in the sign the
# run minimises; NULL for anything else.
warm_start_points <- function(suggestions, lower, upper, population_size, sign) {
  genes <- length(lower)
  if (inherits(suggestions, "forecasting_ga")) {
    if (length(suggestions$lower) != genes) {
      stop_argument("`suggestions` is a result with ", length(suggestions$lower),
                    " genes, but `lower` has ", genes, ".")
    }
    points <- rbind(suggestions$solution, suggestions$population)
    values <- c(suggestions$fitness, suggestions$population_fitness)
  } else if (is.data.frame(suggestions)) {
    if (!("fitness" %in% names(suggestions))) {
      stop_argument("`suggestions` as a data frame needs a column `fitness` beside one ",
                    "column per gene.")
    }
    gene_names <- names(lower) %||% names(upper)
    columns <- if (!is.null(gene_names) && all(gene_names %in% names(suggestions))) {
      gene_names
    } else {
      setdiff(names(suggestions), c("fitness", "generation", "origin"))[seq_len(genes)]
    }
    if (anyNA(columns) || !all(vapply(suggestions[columns], is.numeric, logical(1)))) {
      stop_argument("`suggestions` as a data frame needs ", genes, " numeric columns, one ",
                    "per gene, beside `fitness`.")
    }
    points <- as.matrix(suggestions[columns])
    values <- as.double(suggestions$fitness)
  } else {
    return(NULL)
  }
  storage.mode(points) <- "double"
  dimnames(points) <- NULL
  inside <- apply(points, 1, function(p) all(is.finite(p) & p >= lower & p <= upper))
  known <- inside & is.finite(values)
  points <- points[known, , drop = FALSE]
  values <- sign * values[known]
  unique_rows <- !duplicated(points)
  points <- points[unique_rows, , drop = FALSE]
  values <- values[unique_rows]
  order_best <- order(values)
  founders <- points[order_best[seq_len(min(population_size, length(values)))], , drop = FALSE]
  list(founders = if (nrow(founders) > 0) founders, points = points, values = values)
}
