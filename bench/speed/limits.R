# The limits of bench.R and bench_batch.R: C++ loops (limits.cpp) doing only
# the work no implementation of the algorithm can avoid, so that their time is
# the floor for tavelo's. Their draws come from the package's own generator
# of R's Mersenne-Twister stream, the fastest exact draws. Sourced by both
# scripts from the repository's folder.
local({
  old <- Sys.getenv("PKG_CPPFLAGS")
  Sys.setenv(PKG_CPPFLAGS = paste0("-I", shQuote(normalizePath("src"))))
  on.exit(Sys.setenv(PKG_CPPFLAGS = old))
  Rcpp::sourceCpp("bench/speed/limits.cpp", env = globalenv())
})

# Expected draws of one generation: floor((P - elitism - 1) / 2) + 1 breeding
# passes of 4 tournament draws, L crossover tests, 2 L mutation tests, and
# one more draw per crossed and per mutated gene.
draws_per_generation <- function(P, L, elitism, crossover_prob, mutation_prob) {
  passes <- floor((P - elitism - 1) / 2) + 1
  passes * (4 + 3 * L + crossover_prob * L + 2 * mutation_prob * L)
}
