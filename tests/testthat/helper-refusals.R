# One row of a table of refused calls: the `message` the refusal must
# contain, the arguments of the call (by name, or in order), and the class
# of the condition (`.class = NULL` checks none).
refused <- function(message, ..., .class = "tavelo_error_argument") {
  list(args = list(...), message = message, class = .class)
}

# Calls `fun` with each row's arguments, laid by name over `base`, and
# expects its refusal; a failure names the row's arguments. Arguments go in
# quoted, so that an expression among them arrives as it is.
expect_refusals <- function(rows, base = list(), fun = forecasting_ga) {
  for (row in rows) {
    args <- if (length(base) > 0) utils::modifyList(base, row$args, keep.null = TRUE) else row$args
    expect_error(do.call(fun, args, quote = TRUE), row$message, fixed = TRUE, class = row$class,
                 info = paste(deparse(row$args, width.cutoff = 500L), collapse = " "))
  }
}
