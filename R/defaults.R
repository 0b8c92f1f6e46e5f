# The defaults of a run, with the reasons they were chosen. Those that are
# plain values stay in forecasting_ga()'s formals, where `?forecasting_ga`
# shows them: `population_size = 30`, `crossover_prob = 0.8`,
# `forecast_prob = 0.5`, `restart_after = 15`, `stall_tolerance = 1e-8`.
# The rest depend on the problem, or are rules of the search, and live here.
#
# The population, crossover and mutation defaults were chosen on seeds 1 to
# 10 of bench/quality/quality.R and reported on seeds 11 to 20; the restart
# rules (`restart_after`, the convergence tolerance, the growth of the
# population) were chosen on the 24 BBOB functions of
# bench/quality/training.R and reported on the test set of heldout.R. The
# refinement's passes and scales came from failed fits of the model-fit
# problems of bench/quality/model_fits.R, on which no other setting was
# chosen (bench/README.md). The local solver (BOBYQA), its model, its passes
# and the first round's length were chosen on the training set of
# bench/quality/last_mile.R and on BBOB cells of training.R, and reported on
# last_mile.R's test set.

# Without a budget a run is 500 generations; with one, the budget ends it.
default_generations <- function(max_calls) {
  if (is.null(max_calls)) 500L else .Machine$integer.max
}

# The printing monitor writes about 25 lines over the generations the run
# plans.
default_monitor_every <- function(generations, max_calls, population_size) {
  planned <- if (is.null(max_calls)) generations else
    min(generations, ceiling(max_calls / population_size))
  max(1, ceiling(planned / 25))
}

# A bar in interactive sessions, but not beside the printing monitor: the two
# would write over each other (a monitor function leaves the bar on).
default_progress <- function(monitor) {
  interactive() && !isTRUE(monitor)
}

# Five elite chromosomes suit a population of 30; a small population keeps a
# sixth of its places for them, so that children still fill most of it.
default_elitism <- function(population_size) {
  min(5, population_size %/% 6)
}

# Mutation redraws a gene over its whole range, so the expected number of
# genes a child loses to it must stay small as the genes grow. At 2 to 5
# genes, caps of 0.05 and 0.25 did no better than 0.01.
default_mutation_prob <- function(genes) {
  min(0.01, 0.25 / genes)
}

# A round that gains less than this, relative to its best, in
# `restart_after` generations is crawling: on the training functions a
# restart then did better than waiting.
convergence_tolerance <- 1e-4

# A restart doubles the population, as IPOP-CMA-ES does, but never beyond
# what leaves the budget fifty generations' worth.
next_population_size <- function(current, initial, remaining) {
  as.integer(max(initial, min(2 * current, floor(remaining / 50))))
}

# The share of the fitness calls kept for the refinement.
refine_share <- 0.1

# With a budget, the first round's generations stop after this many, and a
# local search starts from their best.
first_round_generations <- 10

# BOBYQA's passes in the refinement start with trust regions of these shares
# of the box's width, and end at a region of bobyqa_final_step; a model of
# the full quadratic, (n + 1)(n + 2) / 2 points, up to
# bobyqa_full_model_genes free genes, and of 2n + 1 beyond (its first
# model costs that many calls, and the solver's own work grows with the
# square of its points).
bobyqa_steps <- c(0.1, 1e-3)
bobyqa_final_step <- 1e-10
bobyqa_full_model_genes <- 20
# A BOBYQA pass that asks for this many known points in a row has stalled.
bobyqa_known_streak <- 20
# A BOBYQA pass is cut after this many evaluations per point of its model
# (and started afresh from its end while that improves the answer).
bobyqa_pass_evaluations <- 10
# Two fresh BOBYQA passes in a row that each gain at least this share of
# what the pass before gained are crawling, and hand over to L-BFGS-B.
bobyqa_crawl_share <- 0.5

# COBYLA, the refinement under constraints where points are scored one at a
# time: at most this many passes, each of at most cobyla_pass_evaluations
# evaluations per free gene and one, ending at steps of cobyla_final_step
# in the unit cube.
cobyla_passes <- 3
cobyla_pass_evaluations <- 200
cobyla_final_step <- 1e-12
# COBYLA is shown each constraint tightened by this many of its units (its
# change across the box), so that the point it ends at is feasible.
cobyla_margin <- 1e-10

# The refinement's passes of L-BFGS-B, each with the genes measured in these
# shares of their box's width: the box's own width, then a hundredth and a
# ten-thousandth of it (see refine_solution()).
refine_scales <- c(1, 1e-2, 1e-4)

# How long a task sent to a mirai daemon may take before it counts as lost
# (a daemon that froze: a suspended or swapping machine, a network
# partition without a reset) and is sent again: with `row_timeout`, its
# rows' time limits and `task_deadline_slack` seconds for the journey;
# without, `task_deadline_factor` times the slowest scoring pass so far, at
# least `task_deadline_floor` seconds (the first pass, which has nothing to
# go by, has no deadline). Generous on purpose: a task cut that would have
# answered costs a resend, and a run whose tasks keep timing out ends.
# Options tavelo.task_deadline_slack and tavelo.task_deadline_floor set the
# slack and the floor.
task_deadline_factor <- 20
task_deadline_floor <- 60
task_deadline_slack <- 10

# A checkpoint without `checkpoint_every` is written after the first
# generation that ends this many seconds after the last write.
checkpoint_interval <- 60

# The memory the table of scored points may take before it forgets its
# oldest points (option tavelo.known_values_memory).
known_values_memory_default <- 256 * 2^20

# A noisy search keeps a budget's `confirmation_divisor`-th part to confirm
# its answer (divided, so that the calls are whole where the budget is).
confirmation_divisor <- 50

# How long a run waits for its mirai daemons to connect (option
# tavelo.connect_timeout), and how many times a pass's lost tasks are sent
# again (option tavelo.worker_retries).
connect_timeout_default <- 60
worker_retries_default <- 2
