# Scoring on workers: mirai daemons or a parallel cluster. The fitness
# function, its arguments, its globals and its packages travel once per run;
# each scoring pass then sends every worker one block of rows.
#
# An engine is a list of functions over one set of workers:
#   size()          how many blocks a pass is split into;
#   prepare(p)      sends the run's payload to every worker (an error names
#                   the package a worker cannot load);
#   score(tasks, deadline)
#                   scores a list of tasks, one block each, and returns their
#                   answers in order; `deadline` (seconds, or NULL) is how
#                   long a task may take before it counts as lost;
#   forget(run)     undoes prepare() on workers that outlive the run;
#   close()         stops workers this run started.

# The engine for a `cluster` that check_cluster() passed, or NULL. Daemons
# the run starts itself get mirai's dispatcher when `dispatcher` is TRUE
# (passes split into more blocks than daemons, which it hands to the
# daemons as they become free).
engine_for_run <- function(cluster, use_mirai = mirai_available(), dispatcher = FALSE) {
  if (is.null(cluster)) return(NULL)
  if (is.function(cluster)) return(mapping_engine(cluster))
  if (inherits(cluster, "cluster")) return(parallel_engine(cluster, owned = FALSE))
  if (identical(cluster, "mirai")) return(mirai_engine(NULL, owned = FALSE))
  if (use_mirai) {
    profile <- paste0("tavelo-", Sys.getpid(), "-", next_profile_number())
    # Starting daemons draws from R's generator (mirai seeds their streams
    # from it); the run's stream must not move before the run starts.
    # Without a dispatcher the tasks go round the daemons in turn, one block
    # each, a hop shorter (0.3 ms a pass here); a task sent to a busy
    # daemon waits for it, though another is free.
    start <- function() {
      keeping_random_state(mirai::daemons(cluster, dispatcher = dispatcher, .compute = profile))
    }
    start()
    # Until the engine is handed over, any way out (an error, or an
    # interrupt while the daemons connect) stops the daemons again.
    handed_over <- FALSE
    on.exit(if (!handed_over) mirai::daemons(0, .compute = profile), add = TRUE)
    engine <- mirai_engine(profile, owned = TRUE, expected = cluster, restart = start)
    handed_over <- TRUE
    return(engine)
  }
  suggest_mirai_once()
  parallel_engine(parallel::makeCluster(cluster), owned = TRUE)
}

mirai_available <- function() {
  requireNamespace("mirai", quietly = TRUE) && utils::packageVersion("mirai") >= "2.0.0"
}

engine_state <- new.env(parent = emptyenv())
engine_state$profiles <- 0L
engine_state$runs <- 0L
engine_state$suggested <- FALSE

next_profile_number <- function() {
  engine_state$profiles <- engine_state$profiles + 1L
  engine_state$profiles
}

suggest_mirai_once <- function() {
  if (engine_state$suggested) return(invisible(NULL))
  engine_state$suggested <- TRUE
  message("tavelo: scoring on parallel socket workers; install the mirai package for ",
          "workers with far less overhead per generation.")
}

# R holds at most 128 connections, three of them the standard streams, and
# every socket worker takes one.
startable_workers <- function() {
  max(0L, 128L - nrow(showConnections(all = TRUE)))
}

# --- parallel clusters (also those from mirai::make_cluster()) -------------

parallel_engine <- function(cluster, owned) {
  forward <- eval(quote(function(task) getOption("tavelo.scoring")$score(task)), baseenv())
  list(
    kind = "parallel",
    size = function() length(cluster),
    prepare = function(payload) {
      answers <- on_cluster(parallel::clusterCall(cluster, prepare_worker, payload))
      refuse_failed_preparation(answers)
    },
    # More tasks than workers (blocks of a set size) go to the workers as
    # they become free; clusterApply() would send them in rounds, each
    # waiting for its slowest.
    # A socket worker cannot be given a deadline: its connection is read
    # until it answers.
    score = function(tasks, deadline = NULL) {
      on_cluster(if (length(tasks) > length(cluster)) {
        parallel::clusterApplyLB(cluster, tasks, forward)
      } else {
        parallel::clusterApply(cluster, tasks, forward)
      })
    },
    forget = function(run) {
      # After a fault the cluster is not talked to again: its connections may
      # hold answers that are not ours, or be gone.
      if (!owned && !cluster_fault$happened) parallel::clusterCall(cluster, forget_worker, run)
      invisible(NULL)
    },
    close = function() if (owned) parallel::stopCluster(cluster)
  )
}

# An interrupt while socket workers score leaves their answers queued on the
# connections, where the next call on the cluster would read them as its
# own, and a worker that died leaves the cluster broken: both end the run
# with an error that says what to do with the cluster.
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
      if (!grepl("connection|SIGPIPE|node", message)) stop(condition)
      stop_cluster_fault("a worker of `cluster` stopped answering (", message, "): it may have ",
                         "died or the cluster may have been stopped; start a new cluster with ",
                         "parallel::makeCluster().")
    })
}

# --- any engine, through a map function --------------------------------------

# A function of `X` and `FUN` that maps FUN over the list X on workers of
# its own (parLapply, future_lapply, a crew controller's map): the package
# knows nothing of them, so the run's payload travels inside FUN with every
# pass, and each worker prepares itself the first time it meets the run.
# What a worker cannot load or set up comes back as an answer, as from the
# other engines. Workers outside this process are not reached after the
# run; the run's mark on them is the run's id, which no later run shares.
mapping_engine <- function(map) {
  payload <- NULL
  blocks <- as.integer(attr(map, "workers") %||% parallel::detectCores())
  list(
    kind = "map",
    size = function() max(1L, blocks),
    prepare = function(p) {
      payload <<- p
      invisible(NULL)
    },
    score = function(tasks, deadline = NULL) {
      answers <- map(tasks, scoring_with_payload(payload))
      if (!is.list(answers) || length(answers) != length(tasks)) {
        stop_cluster_fault("`cluster`, a function, returned ", describe_value(answers),
                           " for ", length(tasks), " blocks; it must return a list of one ",
                           "result per element of X, in order, as lapply() does.")
      }
      refuse_failed_preparation(answers)
      answers
    },
    # A map that ran in this process leaves the run's setup here.
    forget = function(run) {
      forget_worker(run)
      invisible(NULL)
    },
    close = function() invisible(NULL)
  )
}

# FUN for a map function: prepares the worker for the run, if need be, and
# scores the task there.
scoring_with_payload <- function(payload) {
  prepare <- prepare_worker
  scorer <- function(task) {
    prepared <- prepare(payload)
    if (!is.null(prepared)) return(prepared)
    getOption("tavelo.scoring")$score(task)
  }
  # It travels to the workers: an environment of its own over the base
  # environment, so that it takes neither this frame nor the namespace.
  environment(scorer) <- list2env(list(payload = payload, prepare = prepare),
                                  parent = baseenv())
  scorer
}

# --- mirai daemons ----------------------------------------------------------

# Daemons of a compute profile (NULL: the one mirai uses by default, which
# mirai::with_daemons() can change). Each task is its own mirai, so an answer
# can never be taken for another's: after an interrupt the tasks are
# cancelled and the daemons stay usable. A daemon that connects after the run
# started (a remote or scheduled one) answers "unprepared" and is prepared
# then.
mirai_engine <- function(profile, owned, expected = NULL, restart = NULL) {
  connected <- wait_for_daemons(profile, expected %||% 1L, owned)
  payload <- NULL
  prepare <- function(p) {
    payload <<- p
    answers <- collect_daemon_answers(
      mirai::everywhere(prepare_on_daemon, .args = list(prepare = prepare_worker, payload = p),
                        .compute = profile), owned)
    refuse_failed_preparation(answers)
  }
  # A daemon that froze past a task's deadline (a suspended or swapping
  # machine) stays connected, and without a dispatcher the tasks go round
  # the daemons in turn: each later pass would send it a task and wait out
  # the deadline again. Daemons the run started are therefore all started
  # again (a frozen process cannot be told apart from the others, nor
  # stopped until it thaws) and prepared as at the start; the rows keep
  # their seeds, so the run does not change. The user's own daemons are
  # the user's: their lost tasks are only sent again.
  replace_frozen_daemons <- function() {
    message("tavelo: a mirai daemon of `cluster` did not answer within its task's deadline ",
            "(it may be frozen); the run's daemons were started again")
    mirai::daemons(0, .compute = profile)
    restart()
    connected <<- wait_for_daemons(profile, expected, owned)
    prepare(payload)
  }
  list(
    kind = "mirai",
    # The user's daemons may come and go (scheduled ones connect as their
    # jobs start): each pass is split over those connected at the time.
    size = function() {
      if (!owned) connected <<- max(1L, daemon_connections(profile))
      connected
    },
    prepare = prepare,
    # Tasks a daemon lost (it died or was cut off before answering, or
    # froze past the task's deadline) are sent again, to the daemons that
    # remain: each task carries its rows' seeds, so whichever daemon scores
    # it gives the same values, and the run does not change. Errors of the
    # fitness itself come back as answers and are never sent again.
    score = function(tasks, deadline = NULL) {
      timeout <- if (!is.null(deadline)) ceiling(1000 * deadline)
      answers <- vector("list", length(tasks))
      pending <- seq_along(tasks)
      preparations <- 0L
      resends <- 0L
      retries <- worker_retries()
      repeat {
        running <- lapply(tasks[pending], function(task) {
          mirai::mirai(score_on_daemon, .args = list(task = task), .timeout = timeout,
                       .compute = profile)
        })
        answers[pending] <- collect_daemon_answers(running, owned)
        lost <- vapply(answers[pending], mirai::is_error_value, NA)
        unprepared <- vapply(answers[pending], inherits, NA, "tavelo_unprepared")
        if (!any(lost | unprepared)) return(answers)
        if (any(lost)) {
          resends <- resends + 1L
          if (!is.null(restart) && any(vapply(answers[pending][lost], timed_out, NA))) {
            replace_frozen_daemons()
          }
          left <- daemon_connections(profile)
          if (resends > retries || left == 0L) {
            stop_lost_tasks(answers[pending][lost][[1]], owned, retries, left)
          }
        }
        if (any(unprepared)) {
          preparations <- preparations + 1L
          if (preparations > 3L) {
            stop_cluster_fault("the mirai daemons of `cluster` kept answering without the ",
                               "run's fitness function, though it was sent to them three ",
                               "times; check them with mirai::status().")
          }
          prepare(payload)
        }
        pending <- pending[lost | unprepared]
      }
    },
    forget = function(run) {
      if (!owned) {
        settle_mirai(mirai::everywhere(forget_on_daemon,
                                       .args = list(forget = forget_worker, run = run),
                                       .compute = profile))
      }
      invisible(NULL)
    },
    close = function() if (owned) mirai::daemons(0, .compute = profile)
  )
}

# Waits for mirai that need not be answered, for at most `seconds`, then
# cancels those still running. None may be left pending: closing the
# daemons while one is pending was seen to hang the closing process.
settle_mirai <- function(running, seconds = 5) {
  deadline <- Sys.time() + seconds
  while (mirai::unresolved(running) && Sys.time() < deadline) Sys.sleep(0.005)
  if (mirai::unresolved(running)) mirai::stop_mirai(running)
  invisible(NULL)
}

# What the daemons evaluate, with the functions and values passed in
# `.args`. (mirai takes a language object only through a plain name.)
prepare_on_daemon <- quote(prepare(payload))
forget_on_daemon <- quote(forget(run))
score_on_daemon <- quote({
  scoring <- getOption("tavelo.scoring")
  if (is.null(scoring)) structure(list(), class = "tavelo_unprepared") else scoring$score(task)
})

daemon_connections <- function(profile) {
  as.integer(mirai::status(.compute = profile)$connections)
}

# Waits until the profile has `count` daemons connected (the ones this run
# started) or at least one (the user's), for at most
# the option tavelo.connect_timeout's seconds; returns how many are.
wait_for_daemons <- function(profile, count, owned) {
  if (!owned && !mirai::daemons_set(.compute = profile)) {
    stop_argument("`cluster` is \"mirai\" but no mirai daemons are set; start them with ",
                  "mirai::daemons() first.")
  }
  timeout <- getOption("tavelo.connect_timeout", connect_timeout_default)
  deadline <- Sys.time() + timeout
  repeat {
    connected <- daemon_connections(profile)
    if (connected >= count) return(connected)
    if (Sys.time() > deadline) break
    Sys.sleep(0.01)
  }
  stop_cluster_fault(
    if (owned) paste0("the ", count, " mirai daemons started for `cluster` did not all connect")
    else "no mirai daemon of `cluster` connected",
    " within ", timeout, " seconds (option tavelo.connect_timeout); check them with ",
    "mirai::status().")
}

# How many times the tasks of one scoring pass that daemons lost are sent
# again before the run ends.
worker_retries <- function() {
  retries <- getOption("tavelo.worker_retries", worker_retries_default)
  if (!is_whole_number(retries) || retries < 0) {
    stop_argument("option tavelo.worker_retries must be a whole number of at least 0, not ",
                  format_value(retries), ".")
  }
  retries
}

# The end of a run whose tasks daemons kept losing, or that has no daemon
# left to send them to.
stop_lost_tasks <- function(answer, owned, retries, left) {
  stop_cluster_fault("a mirai daemon of `cluster` stopped before answering (",
                     daemon_error_text(answer), "): it may have died or been interrupted",
                     if (left == 0L) {
                       "; no daemon of `cluster` is left"
                     } else {
                       paste0("; its tasks were sent again ", retries, " times ",
                              "(option tavelo.worker_retries)")
                     },
                     if (owned) "." else "; mirai::status() shows the daemons that remain.",
                     " last_run() holds the run to continue it.")
}

# The answers of a list of mirai, with the error values of tasks a daemon
# lost. An interrupt cancels them all; a daemon that failed outside the
# fitness ends the run.
collect_daemon_answers <- function(running, owned) {
  answers <- tryCatch(mirai::collect_mirai(running), interrupt = function(condition) {
    mirai::stop_mirai(running)
    stop_cluster_fault("the run was interrupted while the mirai daemons of `cluster` were ",
                       "scoring; their tasks were cancelled",
                       if (owned) "." else " and the daemons can be used again.")
  })
  for (answer in answers) {
    if (mirai::is_mirai_error(answer)) {
      stop_cluster_fault("a mirai daemon of `cluster` failed outside the fitness function: ",
                         attr(answer, "message") %||% as.character(answer))
    }
  }
  answers
}

# Whether a lost task's error value is mirai's "timed out".
timed_out <- function(answer) mirai::is_error_value(answer) && as.integer(answer) == 5L

daemon_error_text <- function(answer) {
  if (mirai::is_mirai_interrupt(answer)) return("interrupted")
  code <- as.integer(answer)
  known <- c("5" = "timed out", "7" = "connection closed", "19" = "connection reset",
             "20" = "operation cancelled")
  text <- known[as.character(code)]
  if (is.na(text)) paste("error value", code) else paste0(text, ", error value ", code)
}

# --- what both engines share ------------------------------------------------

refuse_failed_preparation <- function(answers) {
  for (answer in answers) {
    if (inherits(answer, "tavelo_missing_package")) {
      stop_worker_error("package '", answer$package, "' cannot be loaded on a worker of ",
                        "`cluster`; install it there, or leave it out of `packages` if the ",
                        "fitness function does not need it.")
    }
    if (inherits(answer, "tavelo_setup_failed")) {
      stop_worker_error("`worker_setup` failed on a worker of `cluster`: ", answer$message)
    }
  }
  invisible(NULL)
}
