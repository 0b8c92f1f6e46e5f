# Argument checks of the R interface. Each stops with one sentence that names
# the argument; none of them resets a bad value to a default.

stop_argument <- function(...) {
  stop(paste0(...), call. = FALSE)
}

check_function <- function(value, name) {
  if (!is.function(value)) {
    stop_argument("`", name, "` must be a function, not ", describe_value(value), ".")
  }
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

check_whole_number <- function(value, name, minimum, maximum = .Machine$integer.max) {
  ok <- is.numeric(value) && length(value) == 1 && !is.na(value) && is.finite(value) &&
    value == trunc(value) && value >= minimum && value <= maximum
  if (!ok) {
    range <- if (maximum == .Machine$integer.max) {
      paste("of at least", minimum)
    } else {
      paste("from", minimum, "to", maximum)
    }
    stop_argument("`", name, "` must be a single whole number ", range, ", not ",
                  format_value(value), ".")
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

# A whole number that may exceed the integer range (a count of calls).
check_count <- function(value, name, minimum, why) {
  ok <- is.numeric(value) && length(value) == 1 && !is.na(value) && is.finite(value) &&
    value == trunc(value)
  if (!ok) {
    stop_argument("`", name, "` must be a single whole number, not ", format_value(value), ".")
  }
  if (value < minimum) {
    stop_argument("`", name, "` must be at least ", minimum, ", the value of ", why,
                  ", not ", format_value(value), ".")
  }
  as.double(value)
}

# Every chromosome of a run stays in memory until the run ends, so a run's
# peak memory follows from its settings: refuse a run that cannot fit before
# it starts. A generation keeps the forecast chromosome and the children of
# its breeding passes (two per pass, at least one pass); a chromosome takes
# its object (64 bytes), its genes (rounded up to 16 bytes) and a registry
# entry (up to 16 bytes as the registry grows).
check_memory <- function(population_size, generations, elitism, genes) {
  passes <- max(1, ceiling((population_size - elitism - 1) / 2))
  chromosomes <- population_size + as.double(generations) * (1 + 2 * passes)
  bytes <- chromosomes * (64 + 16 * ceiling(8 * genes / 16) + 16)
  limit <- getOption("tavelo.max_memory", available_memory())
  if (is.finite(limit) && bytes > limit) {
    stop_argument("the run would keep about ", format_bytes(bytes), " of chromosomes ",
                  "(`population_size` = ", population_size, ", `generations` = ",
                  format(generations, scientific = FALSE), ", ", genes, " genes: every chromosome ",
                  "stays in memory until the run ends), more than the ", format_bytes(limit),
                  " available; lower `generations` or `population_size`, or set ",
                  "options(tavelo.max_memory = <bytes>) to allow it.")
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
