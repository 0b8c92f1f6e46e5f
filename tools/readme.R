# The README's quick start, run: its code and printed output come from here,
# so they cannot drift from what the package does. `make docs` writes the
# block between the markers in README.md; `make check-docs` runs it with
# `--check` and fails when the committed block differs.
args <- commandArgs(trailingOnly = TRUE)
check <- "--check" %in% args
readme <- "README.md"
begin <- "<!-- quick start: written by tools/readme.R; edit the code there -->"
end <- "<!-- end of quick start -->"

chunk <- '```{r quick-start}
library(tavelo)
tree <- Orange[Orange$Tree == 1, ]
growth <- function(p, age) p[["asym"]] / (1 + exp((p[["mid"]] - age) / p[["scale"]]))
rss <- function(p) sum((tree$circumference - growth(p, tree$age))^2)
set.seed(1)
fit <- forecasting_ga(rss, lower = c(asym = 50, mid = 100, scale = 50),
                      upper = c(asym = 400, mid = 1500, scale = 1000), max_calls = 5000)
fit
coef(nls(circumference ~ SSlogis(age, Asym, xmid, scal), data = tree))
```'
knitr::opts_chunk$set(collapse = TRUE, comment = "#>")
made <- strsplit(knitr::knit(text = chunk, quiet = TRUE), "\n")[[1]]
made <- sub("[[:space:]]+$", "", made)
made <- made[nzchar(made) | seq_along(made) > 1]

lines <- readLines(readme)
from <- match(begin, lines)
to <- match(end, lines)
if (is.na(from) || is.na(to) || to < from) {
  stop("README.md lacks the quick start's markers", call. = FALSE)
}
updated <- c(lines[seq_len(from)], made, lines[to:length(lines)])
if (check) {
  if (!identical(updated, lines)) {
    cat("README.md's quick start differs from what tools/readme.R prints; run `make docs`",
        "and commit the result\n")
    quit(status = 1)
  }
  cat("docs: README.md's quick start is what its code prints\n")
} else {
  writeLines(updated, readme)
}
