# Argument checks of the R interface. Each stops with one sentence that names
# the argument; none of them resets a bad value to a default.

check_function <- function(value, name) {
  if (!is.function(value)) {
    stop_argument("`", name, "` must be a function, not ", describe_value(value), ".")
  }
}

# A callback must take the arguments the run passes it, positionally: one of
# the counts in `counts` (a function with `...` takes any). Checked before
# the first fitness call, so a wrong form costs no calls. Returns the count
# it takes (NA for `...` or a function R cannot tell, such as a primitive).
# Arguments without a default that `named` supplies by name (the fitness's
# extra arguments) are not needed positionally.
check_callback_arguments <- function(callback, name, counts, form, named = character()) {
  arguments <- formals(args(callback))
  if (is.null(args(callback)) || "..." %in% names(arguments)) return(NA_integer_)
  required <- vapply(arguments, function(a) identical(a, quote(expr = )), logical(1)) &
    !(names(arguments) %in% named)
  takes <- length(arguments)
  fits <- counts[counts <= takes & counts >= sum(required)]
  if (length(fits) == 0 && takes >= max(counts)) {
    missing <- names(arguments)[required][-seq_len(max(counts))]
    stop_argument("`", name, "` needs ", paste0("`", missing, "`", collapse = ", "),
                  ", which the run does not pass", if (name == "fitness") " and `...` does not give",
                  "; give ", if (length(missing) == 1) "it a default" else "them defaults",
                  if (name == "fitness") " or pass it by name in `...`", ".")
  }
  if (length(fits) == 0) {
    stop_argument("`", name, "` must be a function of the form ", form, "; it takes ", takes,
                  if (takes == 1) " argument" else " arguments",
                  if (takes > 0) paste0(" (", paste(names(arguments), collapse = ", "), ")"),
                  ".")
  }
  as.integer(fits[1])
}

describe_value <- function(value) {
  if (is.null(value)) return("NULL")
  paste0("a ", class(value)[1], " of length ", length(value))
}

check_bounds <- function(lower, upper) {
  for (name in c("lower", "upper")) {
    value <- if (name == "lower") lower else upper
    if (!is.numeric(value) || is.object(value)) {
      stop_argument("`", name, "` must be a numeric vector, not ", describe_value(value), ".")
    }
    if (length(value) == 0) {
      stop_argument("`", name, "` must hold at least one value.")
    }
    if (!all(is.finite(value))) {
      stop_argument("`", name, "` must contain only finite values (position ",
                    which(!is.finite(value))[1], " is ", value[!is.finite(value)][1], ").")
    }
  }
  if (length(lower) != length(upper)) {
    stop_argument("`lower` and `upper` must have the same length (", length(lower),
                  " and ", length(upper), ").")
  }
  if (any(lower > upper)) {
    at <- which(lower > upper)[1]
    stop_argument("`lower` must not exceed `upper` (position ", at, ": ", lower[at],
                  " > ", upper[at], ").")
  }
  if (any(!is.finite(upper - lower))) {
    at <- which(!is.finite(upper - lower))[1]
    stop_argument("`upper - lower` must be a finite number, but at position ", at, " (",
                  lower[at], " to ", upper[at], ") it overflows; narrow the bounds of that gene.")
  }
}

is_whole_number <- function(value) {
  is.numeric(value) && length(value) == 1 && !is.na(value) && is.finite(value) &&
    value == trunc(value)
}

# The largest value is said too: R's integers end at 2147483647, which a
# user asking for 1e10 generations has no reason to know.
check_whole_number <- function(value, name, minimum, maximum = .Machine$integer.max) {
  if (!(is_whole_number(value) && value >= minimum && value <= maximum)) {
    stop_argument("`", name, "` must be a single whole number from ", minimum, " to ",
                  format(maximum, scientific = FALSE), ", not ", format_value(value), ".")
  }
  as.integer(value)
}

check_probability <- function(value, name) {
  ok <- is.numeric(value) && length(value) == 1 && !is.na(value) && value >= 0 && value <= 1
  if (!ok) {
    stop_argument("`", name, "` must be a single number between 0 and 1, not ",
                  format_value(value), ".")
  }
  as.double(value)
}

format_value <- function(value) {
  if (is.numeric(value) && length(value) == 1) return(format(value))
  describe_value(value)
}

check_flag <- function(value, name) {
  if (!isTRUE(value) && !isFALSE(value)) {
    stop_argument("`", name, "` must be TRUE or FALSE, not ", format_value(value), ".")
  }
}

# The option that chooses the refinement's local solver.
check_local_solver <- function(value) {
  if (!is.character(value) || length(value) != 1 || !value %in% local_solver_choices) {
    stop_argument("Option `tavelo.local_solver` must be one of ",
                  paste0('"', local_solver_choices, '"', collapse = ", "), ", not ",
                  if (is.character(value) && length(value) == 1) encodeString(value, quote = '"')
                  else format_value(value), ".")
  }
  value
}

# A whole number that may exceed the integer range (a count of calls).
check_count <- function(value, name, minimum, why) {
  if (!is_whole_number(value)) {
    stop_argument("`", name, "` must be a single whole number, not ", format_value(value), ".")
  }
  if (value < minimum) {
    stop_argument("`", name, "` must be at least ", minimum, ", the value of ", why,
                  ", not ", format_value(value), ".")
  }
  as.double(value)
}

# Refuses, before it starts, a run whose population alone cannot fit. A
# generation makes the forecast chromosome and the children of its breeding
# passes (two per pass, at least one pass); a chromosome takes its object (56
# bytes) and its genes in one piece rounded up to 16 bytes, at most 64 bytes
# plus its genes rounded up to 16, and a registry entry (up to 16 bytes as
# the registry grows).
check_memory <- function(population_size, elitism, genes) {
  # The run deletes the chromosomes it can no longer reach once the registry
  # has doubled, so it holds at least four populations and two generations'
  # children at once (more when the father lines are long); that floor does
  # not depend on the number of generations.
  passes <- max(1, ceiling((population_size - elitism - 1) / 2))
  chromosomes <- 4 * as.double(population_size) + 2 * (1 + 2 * passes)
  bytes <- chromosomes * (64 + 16 * ceiling(8 * genes / 16) + 16)
  limit <- getOption("tavelo.max_memory", available_memory())
  if (is.finite(limit) && bytes > limit) {
    stop_argument("the run would hold at least ", format_bytes(bytes), " of chromosomes ",
                  "(`population_size` = ", format(population_size, scientific = FALSE), ", ",
                  genes, " genes), more than the ", format_bytes(limit), " available; ",
                  "lower `population_size` or set options(tavelo.max_memory = <bytes>) to ",
                  "allow it.")
  }
}

# The memory the system says it can give (Linux), or Inf where that is not
# known.
available_memory <- function() {
  info <- tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character(0),
                   warning = function(w) character(0))
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) != 1) return(Inf)
  as.double(gsub("[^0-9]", "", line)) * 1024
}

format_bytes <- function(bytes) {
  if (bytes >= 1e9) sprintf("%.1f GB", bytes / 1e9) else sprintf("%.0f MB", bytes / 1e6)
}

check_number <- function(value, name, minimum = -Inf) {
  ok <- is.numeric(value) && length(value) == 1 && !is.na(value) && value >= minimum
  if (!ok) {
    range <- if (minimum == -Inf) "" else paste(" of at least", minimum)
    stop_argument("`", name, "` must be a single number", range, ", not ",
                  format_value(value), ".")
  }
  as.double(value)
}

# Elitism is bounded by the population, so a refusal says so.
check_elitism <- function(value, population_size) {
  if (!(is_whole_number(value) && value >= 0)) {
    stop_argument("`elitism` must be a single whole number of at least 0, not ",
                  format_value(value), ".")
  }
  if (value >= population_size) {
    stop_argument("`elitism` must be below `population_size` (", population_size,
                  "), so at most ", population_size - 1, ", not ", format_value(value), ".")
  }
  as.integer(value)
}

# A generation holds the elite, the forecast chromosome and children in the
# places left; settings that leave none breed nothing new but the forecast.
warn_without_children <- function(population_size, elitism, generations) {
  if (generations > 0 && population_size - elitism - 1 < 1) {
    warning("`population_size` = ", population_size, " with `elitism` = ", elitism,
            " leaves no place for children: every generation holds the elite and the ",
            "forecast chromosome only; use a larger `population_size` or a smaller ",
            "`elitism`.", call. = FALSE)
  }
}

# Start points: a vector for one point or a matrix with a row per point, each
# within the bounds, at most one per place in the population.
check_suggestions <- function(suggestions, lower, upper, population_size) {
  if (is.null(suggestions)) return(NULL)
  genes <- length(lower)
  if (!is.numeric(suggestions) || is.object(suggestions) && !is.matrix(suggestions)) {
    stop_argument("`suggestions` must be a numeric vector or matrix, not ",
                  describe_value(suggestions), ".")
  }
  points <- if (is.matrix(suggestions)) suggestions else matrix(suggestions, nrow = 1)
  if (ncol(points) != genes) {
    stop_argument("`suggestions` must have ", genes, " columns, one per gene (a vector of ",
                  genes, " values for one point), not ", ncol(points), ".")
  }
  if (nrow(points) > population_size) {
    stop_argument("`suggestions` must have at most `population_size` (", population_size,
                  ") rows, not ", nrow(points), ".")
  }
  if (!all(is.finite(points))) {
    at <- which(!is.finite(points), arr.ind = TRUE)[1, ]
    stop_argument("`suggestions` must contain only finite values (row ", at[1], ", gene ",
                  at[2], ").")
  }
  outside <- which(t(points) < lower | t(points) > upper, arr.ind = TRUE)
  if (nrow(outside) > 0) {
    gene <- outside[1, 1]
    row <- outside[1, 2]
    stop_argument("`suggestions` must lie within the bounds, but row ", row, " has ",
                  points[row, gene], " for gene ", gene, " (bounds ", lower[gene], " to ",
                  upper[gene], ").")
  }
  storage.mode(points) <- "double"
  dimnames(points) <- NULL
  points
}

# Arguments in `...` go to the fitness function. A name that looks like one
# of forecasting_ga()'s own settings is a misspelt setting, a name another
# optimiser uses for a setting is translated, and a name the fitness cannot
# take would fail inside its first call: all are refused before the run. So
# are an argument without a name (it would take the place of the genes) and
# one named as the fitness's gene argument.
check_extra_arguments <- function(fitness, extra, settings, constraints = NULL) {
  if (length(extra) == 0) return(invisible())
  if (any(!nzchar(extra))) {
    stop_argument("every argument in `...` must be named, as it is passed to `fitness` by ",
                  "name; an unnamed one would take the place of the genes.")
  }
  accepted <- names(formals(args(fitness)))
  # The constraints get the arguments they declare, so a name only they
  # take is theirs.
  for_constraints <- if (is.function(constraints)) names(formals(args(constraints)))
  for (name in extra) {
    if (name %in% setdiff(for_constraints, c("...", for_constraints[1]))) next
    peer <- peer_settings[[name]]
    if (!is.null(peer)) {
      stop_argument("`", name, "` is not a setting of forecasting_ga() and would be passed ",
                    "to `fitness`; ", peer)
    }
    if (length(accepted) > 0 && name == accepted[1] && name != "...") {
      stop_argument("`", name, "` is the argument `fitness` receives the genes in; a value ",
                    "passed under that name would replace them.")
    }
    if (name %in% accepted && name != "...") next
    near <- resembling_setting(name, setdiff(settings, c("...", "fitness")))
    if (!is.na(near)) {
      stop_argument("`", name, "` is not a setting of forecasting_ga() and would be passed ",
                    "to `fitness`; did you mean `", near, "`?")
    }
    if (!("..." %in% accepted)) {
      stop_argument("`", name, "` is passed to `fitness` through `...`, but `fitness` has ",
                    "no argument of that name",
                    if (!is.null(for_constraints)) " (nor has `constraints`)", ".")
    }
  }
  invisible()
}

# NULL, or a seed for set.seed() before the run: forecasting_ga() and
# forecasting_optimizer() take it alike.
check_seed <- function(seed) {
  if (is.null(seed)) return(NULL)
  check_number(seed, "seed")
  seed
}

# The names other optimisers' users reach for (GA, DEoptim, genalg, optim,
# rgenoud), and what forecasting_ga() calls them. Refused even when the
# fitness takes `...`, where they would vanish silently.
peer_settings <- list(
  maxiter = "use `generations`.",
  itermax = "use `generations`.",
  iters = "use `generations`.",
  max.generations = "use `generations`.",
  NP = "use `population_size`.",
  popSize = "use `population_size`.",
  pop.size = "use `population_size`.",
  pmutation = "use `mutation_prob`.",
  pcrossover = "use `crossover_prob`.",
  elitism_count = "use `elitism`.",
  maxFitness = "use `target` (in the fitness's own sign).",
  VTR = "use `target`.",
  run = "use `stall_generations`.",
  parallel = "use `cluster`.",
  fn = "give the function to minimise as `fitness`, the first argument.",
  par = paste("give start points as `suggestions` (a vector, or a matrix of one point per",
              "row); the search itself needs `lower` and `upper`."),
  method = paste("forecasting_ga() has one method, the genetic algorithm and its local",
                 "refinement (`refine = FALSE` turns the refinement off)."),
  gr = "the refinement takes its gradients by finite differences; none is needed.",
  control = "settings are arguments of forecasting_ga() itself, not a `control` list.",
  trace = "use `monitor` or `progress`.",
  monitor_function = "use `monitor`."
)

# Names the user wrote in the call that R matched to one of the formals
# before `...` by a prefix (`u = 1` becomes `upper`): a name meant for the
# fitness, taken as a setting. Refused with the name as written. (Formals
# after `...` match only in full.)
check_partial_matches <- function(call, formals_names) {
  written <- names(as.list(call))[-1]
  written <- written[!is.na(written) & nzchar(written)]
  before_dots <- formals_names[seq_len(match("...", formals_names) - 1L)]
  for (name in setdiff(written, formals_names)) {
    matched <- before_dots[startsWith(before_dots, name)]
    if (length(matched) == 1) {
      stop_argument("`", name, "` was taken as `", matched, "`, whose name it begins; write `",
                    matched, "` in full, or give the fitness's argument a name that is not the ",
                    "beginning of a setting.")
    }
  }
}

# What to say of `name`, which is not a setting of forecasting_ga(): what
# another optimiser's name is called here, or the setting it looks like a
# misspelling of; NULL when neither.
setting_hint <- function(name) {
  peer <- peer_settings[[name]]
  if (!is.null(peer)) return(peer)
  near <- resembling_setting(name, setdiff(names(formals(forecasting_ga)), c("...", "fitness")))
  if (!is.na(near)) paste0("did you mean `", near, "`?")
}

# The setting `name` looks like: a prefix of it or it extended, its letters in the same
# order (`popsize` in `population_size`), or a spelling two edits away, with
# case and everything but letters and digits ignored. NA when none does.
resembling_setting <- function(name, settings) {
  plain <- function(x) gsub("[^a-z0-9]", "", tolower(x))
  wanted <- plain(name)
  if (nchar(wanted) < 3) return(NA_character_)
  for (setting in settings) {
    candidate <- plain(setting)
    letters_in_order <- grepl(paste0("^", paste(strsplit(wanted, "")[[1]], collapse = ".*")),
                              candidate)
    if (startsWith(candidate, wanted) || startsWith(wanted, candidate) || letters_in_order ||
        utils::adist(wanted, candidate) <= 2) {
      return(setting)
    }
  }
  NA_character_
}

# A cluster to score on, "mirai" for the daemons the user set, a number of
# local workers to start (mirai daemons, or socket workers bounded by the
# connections R can still open, one each), or NULL.
check_cluster <- function(cluster) {
  # A future plan's class includes "cluster" (future's cluster backend), so
  # it is told apart first.
  if (inherits(cluster, c("FutureStrategy", "future"))) {
    stop_argument("`cluster` is a future plan; pass a function that maps over the plan's ",
                  "workers instead: cluster = function(X, FUN) ",
                  "future.apply::future_lapply(X, FUN), with the plan set by future::plan().")
  }
  if (is.function(cluster)) {
    if (length(formals(args(cluster))) < 2 && !("..." %in% names(formals(args(cluster))))) {
      stop_argument("`cluster`, a function, must take `X` and `FUN` and map `FUN` over the ",
                    "list `X`, as parallel::parLapply(cl, X, FUN) does.")
    }
    return(cluster)
  }
  if (is.null(cluster) || inherits(cluster, "cluster")) return(cluster)
  if (identical(cluster, "mirai")) {
    if (!mirai_available()) {
      stop_argument("`cluster = \"mirai\"` needs the mirai package (2.0.0 or later); ",
                    "install it with install.packages(\"mirai\").")
    }
    return(cluster)
  }
  if (!(is_whole_number(cluster) && cluster >= 1)) {
    stop_argument("`cluster` must be NULL, a number of local workers, \"mirai\", a cluster ",
                  "from parallel::makeCluster() or mirai::make_cluster(), or a function of ",
                  "X and FUN that maps FUN over X, not ",
                  format_value(cluster), ".")
  }
  if (mirai_available()) {
    most <- local_daemons_limit()
    if (cluster > most) {
      stop_argument("`cluster` must be at most ", most, " (four local daemons per core ",
                    "this R process may use), not ", format_value(cluster), "; for more, ",
                    "set them with mirai::daemons() and pass `cluster = \"mirai\"`.")
    }
  } else {
    most <- startable_workers()
    if (cluster > most) {
      stop_argument("`cluster` must be at most ", most, ", the number of worker connections ",
                    "this R session can still open, not ", format_value(cluster), ".")
    }
  }
  as.integer(cluster)
}

# More local daemons than this only compete for the cores (and memory).
# The cores are those this process may use: parallelly, when installed,
# counts what cgroups, the CPU affinity and batch schedulers allow, where
# parallel::detectCores() counts the machine's.
local_daemons_limit <- function() {
  cores <- if (requireNamespace("parallelly", quietly = TRUE)) {
    parallelly::availableCores()
  } else {
    parallel::detectCores()
  }
  as.integer(max(16, 4 * if (is.na(cores)) 1 else cores))
}

# Objects to send to the workers: names to look up where the run was called,
# or a list of named objects.
check_export <- function(export) {
  if (is.null(export)) return(character())
  if (is.list(export)) {
    if (length(export) > 0 && (is.null(names(export)) || any(!nzchar(names(export))) ||
                               anyNA(names(export)))) {
      stop_argument("`export` must be a character vector of names or a list whose every ",
                    "element is named, not a list with unnamed elements.")
    }
    return(export)
  }
  if (!is.character(export) || anyNA(export) || any(!nzchar(export))) {
    stop_argument("`export` must be a character vector of names or a named list, not ",
                  format_value(export), ".")
  }
  unique(export)
}

# The rows per block of a scoring pass on workers: NULL (one block per
# worker) or a whole number, for a run with workers.
check_block_size <- function(block_size, cluster) {
  if (is.null(block_size)) return(NULL)
  block_size <- check_whole_number(block_size, "block_size", 1)
  if (is.null(cluster)) {
    stop_argument("`block_size` splits the scoring passes on the workers of `cluster`, and ",
                  "this run has none; give `cluster` or leave `block_size` out.")
  }
  block_size
}

# The seconds one call of the fitness may take: NULL (no limit) or a
# positive number.
check_row_timeout <- function(row_timeout) {
  if (is.null(row_timeout)) return(NULL)
  if (!(is.numeric(row_timeout) && length(row_timeout) == 1 && is.finite(row_timeout) &&
        row_timeout > 0)) {
    stop_argument("`row_timeout` must be a single positive number of seconds, not ",
                  format_value(row_timeout), ".")
  }
  as.double(row_timeout)
}

# What each worker runs once before it scores: an expression or a function
# of no arguments, for a run with workers.
check_worker_setup <- function(worker_setup, cluster) {
  if (is.null(worker_setup)) return(NULL)
  takes_nothing <- is.function(worker_setup) &&
    all(vapply(formals(worker_setup), function(f) !identical(f, quote(expr = )), NA) |
          names(formals(worker_setup)) == "...")
  if (!(is.language(worker_setup) || is.expression(worker_setup) || takes_nothing)) {
    stop_argument("`worker_setup` must be an expression (made with quote()) or a function ",
                  "of no arguments, not ", describe_value(worker_setup), ".")
  }
  if (is.null(cluster)) {
    stop_argument("`worker_setup` is run on the workers of `cluster`, and this run has none; ",
                  "give `cluster` or leave `worker_setup` out.")
  }
  worker_setup
}

check_packages <- function(packages) {
  if (is.null(packages)) return(character())
  if (!is.character(packages) || anyNA(packages) || any(!nzchar(packages))) {
    stop_argument("`packages` must be a character vector of package names, not ",
                  format_value(packages), ".")
  }
  unique(packages)
}

# The limits a run may be given anew when it is continued: one rule each,
# for forecasting_ga() and continue_run() alike.
check_max_calls <- function(max_calls, population_size) {
  if (is.null(max_calls)) return(NULL)
  check_count(max_calls, "max_calls", population_size,
              "`population_size` (the initial population alone needs that many)")
}

check_stopping <- function(target, stall_generations, stall_tolerance, time_limit) {
  list(target = if (!is.null(target)) check_number(target, "target"),
       stall_generations = if (!is.null(stall_generations)) {
         check_whole_number(stall_generations, "stall_generations", 1)
       },
       stall_tolerance = check_number(stall_tolerance, "stall_tolerance", minimum = 0),
       time_limit = if (!is.null(time_limit)) check_number(time_limit, "time_limit", minimum = 0))
}

# TRUE when the run has constraints (NULL otherwise); they take one point
# and the fitness's extra arguments.
check_constraints <- function(constraints, noisy, extra_names) {
  if (is.null(constraints)) return(NULL)
  check_function(constraints, "constraints")
  check_callback_arguments(constraints, "constraints", 1,
                           "function(x), called with one point", named = extra_names)
  if (noisy) {
    stop_argument("`constraints` cannot be combined with `noisy = TRUE`: the feasibility ",
                  "rules compare points by their values, which noise would decide.")
  }
  TRUE
}

# NULL for no checkpoint, or the file and how often to write it: every
# `checkpoint_every` generations, or by default once a minute has passed
# since the last write (and always when the run ends or fails).
check_checkpoint <- function(checkpoint, checkpoint_every) {
  if (is.null(checkpoint)) {
    if (!is.null(checkpoint_every)) {
      stop_argument("`checkpoint_every` needs `checkpoint`, the file to write the run to.")
    }
    return(NULL)
  }
  if (!(is.character(checkpoint) && length(checkpoint) == 1 && !is.na(checkpoint) &&
        nzchar(checkpoint))) {
    stop_argument("`checkpoint` must be the path of a file, a single string, not ",
                  format_value(checkpoint), ".")
  }
  folder <- dirname(normalizePath(checkpoint, mustWork = FALSE))
  if (!dir.exists(folder)) {
    stop_argument("`checkpoint` must be a file in an existing folder; ", folder,
                  " does not exist.")
  }
  if (dir.exists(checkpoint)) {
    stop_argument("`checkpoint` must be a file, not the folder ", checkpoint, ".")
  }
  every <- if (!is.null(checkpoint_every)) {
    check_whole_number(checkpoint_every, "checkpoint_every", 1)
  }
  list(path = normalizePath(checkpoint, mustWork = FALSE), every = every)
}

# The genes that are whole numbers, as sorted indices (NULL for none): a
# logical vector with one value per gene (or one for all), indices, or the
# genes' names. Each needs a whole number within its bounds.
check_integer_genes <- function(integer, lower, upper) {
  if (is.null(integer)) return(NULL)
  genes <- length(lower)
  gene_names <- names(lower) %||% names(upper)
  indices <- if (is.logical(integer) && length(integer) %in% c(1, genes) && !anyNA(integer)) {
    which(rep_len(integer, genes))
  } else if (is.numeric(integer) && all(vapply(integer, is_whole_number, logical(1))) &&
             all(integer >= 1 & integer <= genes)) {
    integer
  } else if (is.character(integer) && !anyNA(integer)) {
    if (is.null(gene_names)) {
      stop_argument("`integer` names genes (", format_value(integer), "), but the bounds have ",
                    "no names; name `lower` or `upper`, or give gene numbers from 1 to ",
                    genes, ".")
    }
    unknown <- setdiff(integer, gene_names)
    if (length(unknown) > 0) {
      stop_argument("`integer` names `", unknown[1], "`, which is not a gene; the genes are ",
                    paste0("`", gene_names, "`", collapse = ", "), ".")
    }
    match(integer, gene_names)
  } else {
    stop_argument("`integer` must be TRUE, a logical vector with one value per gene (", genes,
                  "), gene numbers from 1 to ", genes,
                  if (!is.null(gene_names)) " or names of the bounds", ", not ",
                  format_value(integer), ".")
  }
  indices <- sort(unique(as.integer(indices)))
  empty <- indices[ceiling(lower[indices]) > floor(upper[indices])]
  if (length(empty) > 0) {
    stop_argument("`integer` makes gene ", empty[1], " a whole number, but its bounds ",
                  lower[empty[1]], " and ", upper[empty[1]], " hold none.")
  }
  if (length(indices) == 0) NULL else indices
}
