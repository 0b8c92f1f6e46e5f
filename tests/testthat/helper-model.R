# A plain-R model of one run, written from the algorithm's description rather
# than from the C++ code: every random number is drawn with runif() in the
# documented order, so a native run under the same seed must match it bit for
# bit, population and .Random.seed alike.

as_number <- function(v) {
  if (is.complex(v)) {
    ifelse(is.na(Re(v)) | is.na(Im(v)), NA_real_, Re(v))
  } else {
    as.double(v)
  }
}

model_run <- function(fitness, L, maxv, minv, cp, mp, fp, elitism, P, iterations,
                      fpar, forecast) {
  maxv <- as.double(maxv)[seq_len(L)]
  minv <- as.double(minv)[seq_len(L)]
  reg <- new.env()
  reg$genes <- list()
  reg$fitness <- numeric(0)
  reg$father <- integer(0)
  counts <- c(fitness = 0L, forecast = 0L)

  make <- function(genes, fitness, father) {
    id <- length(reg$genes) + 1L
    reg$genes[[id]] <- genes
    reg$fitness[id] <- fitness
    reg$father[id] <- father
    id
  }
  bounded <- function(k, u) (maxv[k] - minv[k]) * u + minv[k]

  pop <- integer(P)
  for (i in seq_len(P)) {
    g <- numeric(L)
    for (k in seq_len(L)) g[k] <- bounded(k, runif(1))
    pop[i] <- make(g, 0, NA_integer_)
  }

  score <- function() {
    for (j in seq_len(P)) {
      answer <- fitness(reg$genes[[pop[j]]])
      counts[["fitness"]] <<- counts[["fitness"]] + 1L
      stopifnot(length(answer) == 1)
      reg$fitness[pop[j]] <- as_number(answer)
    }
  }
  sort_pop <- function() {
    f <- reg$fitness[pop]
    keep <- pop[!is.na(f)]
    keep <- keep[order(reg$fitness[keep], method = "radix")]
    pop <<- c(keep, pop[is.na(f)])
  }
  tournament <- function() {
    at <- trunc(runif(4, 0, P)) + 1
    f <- reg$fitness[pop[at]]
    c(if (isTRUE(f[2] > f[1])) pop[at[1]] else pop[at[2]],
      if (isTRUE(f[4] > f[3])) pop[at[3]] else pop[at[4]])
  }
  mutate <- function(g) {
    for (k in seq_len(L)) if (isTRUE(mp > runif(1))) g[k] <- bounded(k, runif(1))
    g
  }
  breed <- function(father, mother) {
    a <- reg$genes[[father]]
    b <- reg$genes[[mother]]
    first <- a
    second <- b
    for (k in seq_len(L)) {
      if (isTRUE(cp > runif(1))) {
        shift <- (a[k] - b[k]) * runif(1)
        first[k] <- a[k] - shift
        second[k] <- shift + b[k]
      }
    }
    first <- mutate(first)
    second <- mutate(second)
    c(make(first, reg$fitness[father], father), make(second, reg$fitness[mother], father))
  }
  father_matrix <- function(id) {
    line <- integer(0)
    while (!is.na(id)) {
      line <- c(id, line)
      id <- reg$father[id]
    }
    m <- matrix(0, length(line), L)
    for (r in seq_along(line)) m[r, ] <- reg$genes[[line[r]]]
    m
  }
  step <- function() {
    sort_pop()
    nxt <- pop[seq_len(max(elitism, 0))]
    best <- pop[1]
    out <- forecast(reg$genes[[best]], father_matrix(best), as.integer(fpar),
                    as.double(fp), 5L)
    counts[["forecast"]] <<- counts[["forecast"]] + 1L
    nxt <- c(nxt, make(as_number(out)[seq_len(L)], reg$fitness[best], NA_integer_))
    repeat {
      winners <- tournament()
      kids <- breed(winners[1], winners[2])
      if (length(nxt) >= P) break
      nxt <- c(nxt, kids[1])
      if (length(nxt) >= P) break
      nxt <- c(nxt, kids[2])
    }
    pop <<- nxt
  }

  for (generation in seq_len(max(iterations, 0))) {
    score()
    step()
  }
  score()
  sort_pop()
  result <- matrix(0, P, L)
  for (i in seq_len(P)) result[i, ] <- reg$genes[[pop[i]]]
  attr(result, "counts") <- counts
  result
}

# The native entry point with defaults, argument names as in the model.
native_run <- function(fitness = function(x) sum(x^2), L = 3, maxv = rep(1, L),
                       minv = rep(-1, L), cp = 0.8, mp = 0.1, fp = 0.5, elitism = 1,
                       P = 10, iterations = 5, fpar = 2L,
                       forecast = function(genes, ancestry, par, prob, five) genes) {
  .Call("tavelo_forecasting_ga", fitness, L, maxv, minv, cp, mp, fp, elitism, P,
        iterations, fpar, forecast, PACKAGE = "tavelo")
}

model_with_defaults <- function(fitness = function(x) sum(x^2), L = 3, maxv = rep(1, L),
                                minv = rep(-1, L), cp = 0.8, mp = 0.1, fp = 0.5,
                                elitism = 1, P = 10, iterations = 5, fpar = 2L,
                                forecast = function(genes, ancestry, par, prob, five) genes) {
  model_run(fitness, L, maxv, minv, cp, mp, fp, elitism, P, iterations, fpar, forecast)
}

# Runs `expr` under `seed` (with R's default generator, whatever an earlier
# callback switched to) and returns its value with the generator state after it.
with_seed_state <- function(seed, expr) {
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
  value <- expr
  list(value = value, seed = .Random.seed)
}

# Runs the native core and the model from the same seed with the same
# arguments; both results and the generator states afterwards.
native_and_model <- function(seed, ...) {
  native <- with_seed_state(seed, native_run(...))
  model <- with_seed_state(seed, model_with_defaults(...))
  attr(model$value, "counts") <- NULL
  list(native = native, model = model)
}
