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
