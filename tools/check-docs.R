# Regenerates the help pages and NAMESPACE from the roxygen comments in a
# copy of the package and fails when any differs from the committed one: the
# committed man/ must be what the code's comments say. `make docs` updates it.
# Another roxygen2 version writes the same pages in another form, which is no
# sign of stale pages: the check needs the version the pages were made with.
# Every help page has its place in the reference index of _pkgdown.yml, and
# the index names no page that is gone.
pages <- sub("\\.Rd$", "", list.files("man", pattern = "\\.Rd$"))
index <- readLines("_pkgdown.yml")
indexed <- trimws(sub("^\\s*-\\s*", "", grep("^\\s+-\\s*[A-Za-z]", index, value = TRUE)))
unplaced <- setdiff(pages, indexed)
gone <- setdiff(indexed, pages)
if (length(unplaced) > 0 || length(gone) > 0) {
  if (length(unplaced) > 0) {
    cat("_pkgdown.yml gives no place in the reference to:", unplaced, "\n")
  }
  if (length(gone) > 0) cat("_pkgdown.yml names pages that do not exist:", gone, "\n")
  quit(status = 1)
}
cat("docs: the reference index of _pkgdown.yml places all", length(pages), "help pages\n")

made_with <- unname(read.dcf("DESCRIPTION", fields = "RoxygenNote")[1, 1])
installed <- as.character(utils::packageVersion("roxygen2"))
if (!identical(made_with, installed)) {
  cat("docs: check skipped: roxygen2", installed, "is installed, the pages were made with",
      made_with, "\n")
  quit(status = 0)
}
copy <- file.path(tempfile("tavelo-docs-"), "tavelo")
dir.create(copy, recursive = TRUE)
for (entry in c("DESCRIPTION", "NAMESPACE", "R", "man")) {
  file.copy(entry, copy, recursive = TRUE)
}
invisible(capture.output(
  roxygen2::roxygenise(copy, load_code = roxygen2::load_installed),
  type = "message"))

committed <- c("NAMESPACE", file.path("man", list.files("man", pattern = "\\.Rd$")))
generated <- c("NAMESPACE", file.path("man", list.files(file.path(copy, "man"),
                                                          pattern = "\\.Rd$")))
same <- function(path) {
  file.exists(path) && file.exists(file.path(copy, path)) &&
    identical(readLines(path), readLines(file.path(copy, path)))
}
stale <- Filter(Negate(same), union(committed, generated))
if (length(stale) > 0) {
  cat("These files differ from what roxygen2 makes of the code's comments; ",
      "run `make docs` and commit the result:\n", paste0("  ", stale, "\n"), sep = "")
  quit(status = 1)
}
cat("docs: man/ and NAMESPACE are what the roxygen comments give\n")
