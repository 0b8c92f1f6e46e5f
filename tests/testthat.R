library(testthat)
library(tavelo)

test_check("tavelo")
