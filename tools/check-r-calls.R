# R API calls that can raise an R error (they allocate, evaluate or signal)
# must not run bare in the native code: the error would jump over the C++
# destructors of the run. Each one must sit
#   - in the body of a lambda given to RSafe::run(), call() or build(), inline
#     or by name;
#   - in a function whose comment, right above it, says it "Runs under R's
#     unwind protection" (a body given to R_UnwindProtect, R_ToplevelExec or
#     R_tryCatchError, or a helper called only from such bodies);
#   - or on a line right below a comment that begins "Outside the protection
#     on purpose:" and gives the reason.
# RSafeApi.cpp itself is exempt. The scan is lexical: braces are counted
# with comments, strings and character literals removed.
#
#   Rscript tools/check-r-calls.R [src]
arguments <- commandArgs(trailingOnly = TRUE)
folder <- if (length(arguments) > 0) arguments[1] else "src"

raising <- paste0(
  "\\b(Rf_alloc[A-Za-z]*|Rf_Scalar(Integer|Real|String|Raw|Complex)|Rf_mkChar[A-Za-z]*|Rf_mkString|Rf_lang[1-6]|",
  "Rf_lcons|Rf_cons|Rf_eval|Rf_defineVar|Rf_setAttrib|Rf_install|Rf_duplicate|",
  "Rf_coerceVector|Rf_error|R_MakeUnwindCont|R_PreserveObject|Rf_GetOption1|GetRNGstate|",
  "PutRNGstate|R_CheckUserInterrupt|Rcpp::wrap)\\b|List::create")
# Rf_ScalarLogical is left out: it returns R's shared TRUE, FALSE and NA.
function_marker <- "Runs under R's unwind protection"
line_marker <- "^\\s*// Outside the protection on purpose:"

# The line without its comment, strings and character literals; `comment` is
# the comment's text.
split_line <- function(line) {
  code <- gsub("\"(\\\\.|[^\"\\\\])*\"", "\"\"", line, perl = TRUE)
  code <- gsub("'(\\\\.|[^'\\\\])'", "''", code, perl = TRUE)
  at <- regexpr("//", code, fixed = TRUE)
  if (at > 0) {
    list(code = substr(code, 1, at - 1), comment = substr(code, at, nchar(code)))
  } else {
    list(code = code, comment = "")
  }
}

check_file <- function(path) {
  lines <- readLines(path, warn = FALSE)
  code_lines <- vapply(lines, function(l) split_line(l)$code, "", USE.NAMES = FALSE)
  # Lambdas given to RSafe by name, as `RSafe::run(build)`.
  given <- unlist(regmatches(code_lines, gregexpr("RSafe::(run|call|build)\\([A-Za-z_][A-Za-z_0-9]*\\)",
                                                    code_lines)))
  named <- unique(sub("^RSafe::(run|call|build)\\(([A-Za-z_0-9]*)\\)$", "\\2", given))
  stack <- character(0)
  pending_mark <- FALSE
  statement <- ""
  faults <- character(0)
  for (i in seq_along(lines)) {
    if (grepl(function_marker, lines[i], ignore.case = TRUE) && grepl("//", lines[i], fixed = TRUE)) {
      pending_mark <- TRUE
    }
    code <- code_lines[i]
    # Whether a raising call starts in this line at a point inside a
    # protected scope: checked at each call's position.
    calls <- gregexpr(raising, code, perl = TRUE)[[1]]
    call_at <- if (calls[1] > 0) as.integer(calls) else integer(0)
    excused <- i > 1 && grepl(line_marker, lines[i - 1], perl = TRUE)
    characters <- strsplit(code, "")[[1]]
    for (j in seq_along(characters)) {
      if (j %in% call_at && !excused && !("protected" %in% stack)) {
        faults <- c(faults, sprintf("%s:%d: %s", path, i, trimws(lines[i])))
      }
      ch <- characters[j]
      if (ch == "{") {
        text <- paste0(statement, paste(characters[seq_len(j - 1)], collapse = ""))
        text <- sub(".*[;{}]", "", text)
        only_namespaces <- all(stack == "namespace")
        kind <- if (grepl("RSafe::(run|call|build)\\(\\s*\\[", text, perl = TRUE)) {
          "protected"
        } else if (length(named) > 0 &&
                   grepl(sprintf("\\bauto\\s+(%s)\\s*=\\s*\\[", paste(named, collapse = "|")),
                         text, perl = TRUE)) {
          "protected"
        } else if (grepl("\\bnamespace\\b|extern\\s*\"\"", text, perl = TRUE)) {
          "namespace"
        } else if (only_namespaces && pending_mark) {
          "protected"
        } else {
          "scope"
        }
        if (only_namespaces && kind != "namespace") pending_mark <- FALSE
        stack <- c(stack, kind)
      } else if (ch == "}") {
        stack <- head(stack, -1)
      }
    }
    last <- max(c(0, unlist(gregexpr("[;{}]", code))))
    statement <- if (last > 0) substr(code, last + 1, nchar(code)) else paste(statement, code)
  }
  faults
}

sources <- list.files(folder, pattern = "\\.(cpp|h)$", full.names = TRUE)
sources <- sources[basename(sources) != "RSafeApi.cpp"]
faults <- unlist(lapply(sources, check_file))
if (length(faults) > 0) {
  message("R calls that can raise an R error outside RSafe's protection:\n",
          paste(faults, collapse = "\n"))
  quit(status = 1)
}
cat(sprintf("sources: every R call that can raise an error in the %d native sources runs under RSafe's protection\n",
            length(sources)))
