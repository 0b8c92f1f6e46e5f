# A zero-generation run through the native entry point: the initial random
# population, scored and sorted by ascending fitness.
library(tavelo)
set.seed(1)
population <- .Call("tavelo_forecasting_ga",
                    function(x) sum(x^2), 3L, c(5, 5, 5), c(-5, -5, -5),
                    0.8, 0.01, 0.5, 1L, 6L, 0L, 1L,
                    function(genes, ancestry, parameter, probability, five) genes,
                    PACKAGE = "tavelo")
print(population)
cat("fitness of each row:", format(rowSums(population^2), digits = 4), "\n")
