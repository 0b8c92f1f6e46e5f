# Scoring on the workers of a cluster: the fitness function travels once
# per run, each generation sends only blocks of rows.

# list(cluster = the cluster to score on or NULL, owned = a cluster this run
# started and must stop, or NULL), for a `cluster` check_cluster() passed.
cluster_for_run <- function(cluster) {
  if (is.null(cluster)) return(list(cluster = NULL, owned = NULL))
  if (inherits(cluster, "cluster")) return(list(cluster = cluster, owned = NULL))
  workers <- parallel::makeCluster(cluster)
  list(cluster = workers, owned = workers)
}

# R holds at most 128 connections, three of them the standard streams, and
# every socket worker takes one.
startable_workers <- function() {
  max(0L, 128L - nrow(showConnections(all = TRUE)))
}

# The function the native core calls: per chromosome, or per scoring pass on
# the whole population matrix, in this process or split over a cluster.
scoring_function <- function(fitness, vectorized, cluster, ...) {
  if (is.null(cluster)) {
    if (...length() == 0) return(fitness)
    return(function(x) fitness(x, ...))
  }
  # Made here, never called in this process, so it stays uncompiled and
  # serialises to a few bytes.
  forward <- eval(quote(function(block) getOption("tavelo.scoring")$score(block)), baseenv())
  function(population) {
    blocks <- row_blocks(population, length(cluster))
    unlist(score_on_cluster(cluster, blocks, forward), use.names = FALSE)
  }
}

# One round trip to the workers. An interrupt while they score leaves their
# answers queued on the connections, where the next call on the cluster would
# read them as its own, and a worker that died leaves the cluster broken:
# both end the run with an error that says what to do with the cluster.
score_on_cluster <- function(cluster, blocks, forward) {
  on_cluster(parallel::clusterApply(cluster, blocks, forward))
}

on_cluster <- function(expression) {
  tryCatch(
    expression,
    interrupt = function(condition) {
      stop_cluster_fault("the run was interrupted while the workers of `cluster` were scoring; ",
                         "their answers are still queued, so stop the cluster with ",
                         "parallel::stopCluster() and start a new one before using it again.")
    },
    error = function(condition) {
      message <- conditionMessage(condition)
      if (!grepl("connection|SIGPIPE", message)) stop(condition)
      stop_cluster_fault("a worker of `cluster` stopped answering (", message, "): it may have ",
                         "died or the cluster may have been stopped; start a new cluster with ",
                         "parallel::makeCluster().")
    })
}

cluster_fault <- new.env(parent = emptyenv())
cluster_fault$happened <- FALSE

stop_cluster_fault <- function(...) {
  cluster_fault$happened <- TRUE
  stop(structure(class = c("tavelo_error_cluster", "error", "condition"),
                 list(message = paste0(...), call = NULL)))
}

# The fitness function, its extra arguments, the scoring mode and the scorer
# travel to the workers once per run, kept in an option of the worker
# process; each generation then sends only blocks of rows and a one-line
# forwarder. (Sending the fitness function, apply() or the compiled scorer
# with every block made each round trip some 40 ms slower here.)
send_fitness_to_workers <- function(cluster, fitness, vectorized, ...) {
  on_cluster(parallel::clusterCall(cluster, local(function(fitness, vectorized, arguments, score) {
    # A closure that arrives serialised runs uncompiled (seen at several
    # milliseconds per call when called through a list); compile it once.
    if (typeof(fitness) == "closure") fitness <- compiler::cmpfun(fitness)
    options(tavelo.scoring = list(fitness = fitness, vectorized = vectorized,
                                  arguments = arguments, score = score))
    NULL
  }, baseenv()), fitness, vectorized, list(...), score_block))
  invisible(NULL)
}

# After a fault the cluster is not talked to again: its connections may hold
# answers that are not ours, or be gone.
forget_fitness_on_workers <- function(cluster) {
  if (cluster_fault$happened) return(invisible(NULL))
  parallel::clusterCall(cluster, local(function() {
    options(tavelo.scoring = NULL)
    NULL
  }, baseenv()))
  invisible(NULL)
}

score_block <- local(function(block) {
  scoring <- getOption("tavelo.scoring")
  fitness <- scoring$fitness
  if (scoring$vectorized) return(do.call(fitness, c(list(block), scoring$arguments)))
  if (length(scoring$arguments) == 0) return(apply(block, 1, fitness))
  apply(block, 1, function(x) do.call(fitness, c(list(x), scoring$arguments)))
}, baseenv())

# Splits the rows of a matrix into at most `count` blocks of consecutive rows.
row_blocks <- function(m, count) {
  size <- ceiling(nrow(m) / count)
  groups <- split(seq_len(nrow(m)), (seq_len(nrow(m)) - 1) %/% size)
  lapply(groups, function(rows) m[rows, , drop = FALSE])
}
