#' Minimise a function with the forecasting genetic algorithm
#'
#' A real-valued genetic algorithm with elitism, tournament selection,
#' blend crossover and uniform mutation, extended by a forecasting operator:
#' every generation the function `forecast` is shown the best chromosome's
#' genes and the genes of its line of fathers, and the vector it returns joins
#' the next generation as a new chromosome. A bounded local refinement
#' finishes the search.
#'
#' Each generation scores every chromosome with `fitness`, sorts the
#' population (lowest fitness first; `NA` and `NaN` rank last), carries the
#' `elitism` best chromosomes over unchanged, adds the forecast chromosome and
#' fills the remaining places with children: two tournaments of two random
#' candidates choose the parents, every gene is blended with probability
#' `crossover_prob` and every gene of each child is drawn anew within its
#' bounds with probability `mutation_prob`.
#'
#' **The box is kept.** The forecast is brought into `[lower, upper]` before it
#' joins the population, gene by gene: a value beyond a bound (`Inf`
#' included) goes to that bound, and `NA` or `NaN` falls back to the best
#' chromosome's gene. Blends and mutations of chromosomes in the box stay in
#' it, and so does the refinement, so `fitness` is never called outside the
#' bounds and the solution lies within them.
#'
#' **Stopping.** A run ends after `generations`, at `max_calls`, or earlier
#' by the rules it is given: a `target`, a stall (`stall_generations`), a
#' `time_limit`, or a monitor that returns `FALSE`. Every way gives a complete
#' result whose `stop_reason` says which ended it; a run stopped after
#' generation `g` holds exactly the population of the same run with
#' `generations = g`. An error or an interrupt still ends the run with that
#' error.
#'
#' **Known points are not scored twice.** The fitness is taken to be
#' deterministic: a chromosome whose genes equal, bit for bit, a point the run
#' has already scored (an elite carried over, a child that no blend or
#' mutation changed, a forecast equal to the best chromosome, the copies that
#' fill a converged population) takes that point's value without a call, and
#' so does a point the refinement has seen. The run is exactly the one that
#' scores everything (population, history and `.Random.seed` alike); only the
#' calls differ, and `reused_values` counts the values taken without one. The
#' table of scored points takes at most
#' `getOption("tavelo.known_values_memory")` bytes (256 MiB by default) and
#' starts again when full, which costs calls, never a different value. A
#' fitness that is noisy, or that draws random numbers, needs `noisy = TRUE`:
#' then every chromosome is scored in every pass.
#'
#' **Budget, refinement and restarts.** With `max_calls`, the search spends
#' exactly that many fitness calls (the refinement's included) unless
#' `target`, `stall_generations`, `time_limit`, `generations` or the monitor
#' ends it first; a generation the budget cut short leaves its unscored
#' chromosomes last, with fitness `NA`. The generations of a run with a
#' budget end as soon as they have converged: the best fitness has not
#' improved by a relative `1e-4` (`1e-4 * (abs(best) + 1e-4)`) for
#' `restart_after` generations, or a generation brought no point that had not
#' been scored; with `refine = TRUE` (and not `noisy`) the first round's
#' generations end after ten at most, so that a local search starts early
#' (on smooth problems at small budgets that decides the answer). The best
#' chromosome is then refined at once, and what is left of the budget goes
#' to a restart: fresh random founders, in a population
#' twice as large as the last (as IPOP-CMA-ES grows its population), but
#' never so large that the rest of the budget holds fewer than fifty
#' generations of it. The best point so far is not among the founders (it
#' would pull the new round back into the basin the last one converged in);
#' it stays the answer until a round beats it. With `noisy = TRUE` it is
#' among them, since the answer is then chosen from the final population.
#' Each round of generations keeps a tenth of the calls left back for its
#' refinement, so that one that never converges is refined too. Without `max_calls` there is one round of
#' `generations` generations, and the refinement gets a tenth of their calls,
#' at least `20 * (2 * genes + 1)` (twenty gradients).
#'
#' With `refine = TRUE`, the refinement is a bounded local search from the
#' best chromosome of the round, which stops early when it converges. Where
#' points are scored one at a time it is BOBYQA ([minqa::bobyqa()], a
#' trust-region method on a quadratic model of the fitness, which learns its
#' scaling and the directions its genes move together in: the full quadratic
#' up to 20 free genes, `2 * genes + 1` points beyond), with every gene
#' measured in its box's width. Its trust region only shrinks, so a pass is
#' cut after ten evaluations per point of its model and started afresh from
#' its end while that improves the answer, then run once more with a region
#' a hundred times smaller; a pass whose model degenerates hands over to
#' L-BFGS-B. Where points are scored in batches (`vectorized = TRUE`,
#' `cluster`), and for a single free gene, it is [stats::optim()]'s `"L-BFGS-B"` with gradients by finite
#' differences that stay within the bounds, each gradient one batch, run up
#' to three times from the best point with the parameters scaled by the
#' box's widths, then by a hundredth and by a ten-thousandth of them, so that
#' a first step that lands where the fitness breaks down is followed by
#' shorter ones. Option `tavelo.local_solver` chooses one of them always (see
#' [tavelo-options]). A point where the fitness is not finite counts as worse
#' than any it has seen, so the search steps back from it. The answer is the best point of the whole search, never
#' lost to a later generation (also with `elitism = 0`).
#'
#' The defaults (`population_size`, `mutation_prob`, `elitism`,
#' `crossover_prob`, `forecast_prob`, `refine`) were chosen by the
#' solution-quality study in the package's `bench/` folder, on standard test
#' functions and model fits against other optimisers.
#'
#' All random numbers come from R's generator in a fixed order, so a run
#' repeats exactly after [set.seed()], also when `fitness` or `forecast` draw
#' random numbers themselves. With R's default Mersenne-Twister the package
#' draws them with its own copy of that generator, which makes `runif()`'s
#' numbers; `options(tavelo.native_generator = FALSE)` sends every draw
#' through R's library instead, with the same runs, to rule the copy out
#' when a fault is suspected. Between generations the run deletes the
#' chromosomes that are neither in the population nor on the father line of
#' one that is, so its memory follows the population, the genes and the
#' length of the father lines, not the number of generations (a chromosome
#' takes about `8 * length(lower) + 80` bytes). A run whose population alone
#' cannot fit in the memory available is refused before it starts;
#' `options(tavelo.max_memory = bytes)` sets another limit.
#'
#' @param fitness The function to minimise. It is called with one chromosome,
#'   a double vector of `length(lower)` values (named as the bounds, if they
#'   have names), plus the arguments in `...`, and must return a single
#'   number, a double, integer or logical value (not a factor, raw or
#'   complex); smaller is better. Any other answer ends the run with an error
#'   of class `tavelo_error_callback` that says what came back and where, on
#'   every path (one chromosome at a time, `vectorized`, `cluster`, the
#'   refinement).
#' @param lower,upper Numeric vectors of the lower and upper bound of every
#'   gene; their length is the number of genes. Names carry over to the
#'   solution.
#' @param forecast The forecast function, called once per generation with five
#'   unnamed arguments (genes, ancestry matrix, `forecast_parameter`,
#'   `forecast_prob`, 5); it must return `length(lower)` numbers, one per
#'   gene (fewer or more end the run with a sentence that says so). See
#'   [forecast_operators] for the built-in ones, which run natively.
#' @param ... Further arguments passed to `fitness`, by name. A name that
#'   `fitness` cannot take, or that looks like one of the settings below (a
#'   misspelt `popsize` for `population_size`), is refused before the run.
#' @param population_size Number of chromosomes in every generation.
#' @param generations Number of generations. `NULL` (the
#'   default) means 500 without `max_calls` and no limit with it.
#' @param max_calls `NULL` (the default) or the largest number of fitness
#'   calls the whole search may make, at least `population_size`.
#' @param elitism Number of best chromosomes carried into the next generation
#'   unchanged, from 0 to `population_size - 1`. `NULL` (the default) takes a
#'   sixth of the population, at most 5.
#' @param crossover_prob Probability that a gene of two parents is blended.
#' @param mutation_prob Probability that a gene of a child is drawn anew over
#'   its whole range. `NULL` (the default) takes `min(0.01, 0.25 / genes)`:
#'   a mutated gene is lost to the search near the best point, so a child
#'   loses few of them whatever the number of genes.
#' @param forecast_prob Passed to `forecast` as its fourth argument (the
#'   built-in operators use it as the probability of taking a forecast value);
#'   the forecast function is called every generation whatever its value.
#' @param forecast_parameter Passed to `forecast` as its third argument (the
#'   number of steps the linear trend extrapolates).
#' @param refine `TRUE` to refine the best chromosome with a bounded local
#'   search (see Details), `FALSE` for the genetic algorithm alone. The
#'   default is `TRUE` unless `noisy = TRUE`.
#' @param maximize `TRUE` to maximise `fitness` instead of minimising it. The
#'   run minimises the negated fitness; the result, `target`, the monitor,
#'   print, summary and plot all use the fitness's own sign.
#' @param suggestions `NULL`, or start points: a vector of `length(lower)`
#'   values for one point or a matrix with one row per point, within the
#'   bounds and at most `population_size` rows. They replace the first random
#'   founders; the founders are drawn as without them, so a run with
#'   suggestions differs from one without only in those rows and what follows
#'   from them. Also an earlier result of `forecasting_ga()` (its answer and
#'   final population) or a data frame of points already scored (a column per
#'   gene, named as the bounds or the first columns, and a column `fitness`,
#'   as `result$evaluations` has): their best points, at most a population's
#'   worth, become the founders, and the values of all of them are known, so
#'   none of them is scored again (points outside the bounds or without a
#'   finite value are left out).
#' @param target `NULL`, or a fitness value that is good enough: the run
#'   stops after the first generation whose best reaches it (at or below it,
#'   or at or above it with `maximize = TRUE`), and the refinement stops as
#'   soon as it reaches it.
#' @param stall_generations,stall_tolerance `NULL`, or the number of
#'   generations after which the run stops when the best fitness has not
#'   improved by more than `stall_tolerance` relative to its size
#'   (`stall_tolerance * (abs(best) + stall_tolerance)`, the rule of
#'   `optim()`'s `reltol`). A stalled run is still refined.
#' @param time_limit `NULL`, or seconds after which the run stops. It is
#'   checked after every generation and during the refinement, so a run may
#'   overrun it by one generation's scoring.
#' @param restart_after With `max_calls`: the number of generations without
#'   progress of the best after which the generations have converged, their
#'   best is refined and the rest of the budget goes to a restart (see
#'   Details). Unused without `max_calls`.
#' @param noisy `FALSE` (the default) for a deterministic fitness, whose value
#'   at a point already scored is taken without a call; `TRUE` for a fitness
#'   with noise, or one that draws random numbers: every chromosome is scored
#'   in every pass (the elites too), the values seen at one point are
#'   averaged, chromosomes are ranked by that mean, and the answer is the
#'   point of the final population with the lowest mean among those scored at
#'   least half as often as the most scored one, reported with its mean
#'   (`fitness`) and its number of values (`fitness_evaluations`), not the
#'   luckiest value ever seen. The refinement is off by default in this mode
#'   (finite differences of a noisy fitness measure its noise); with
#'   `refine = TRUE` it runs on single values.
#' @param keep_evaluations `TRUE` to keep every fitness call in
#'   `result$evaluations`.
#' @param hessian `TRUE` to measure, after the search, the Hessian of the
#'   minimised fitness (the negated fitness with `maximize = TRUE`) at the
#'   answer by central finite differences that stay within the bounds
#'   (`result$hessian`; `2 * genes^2 + 1` calls at most, beyond `max_calls`,
#'   counted in `result$hessian_calls`); [vcov.forecasting_ga()] turns it into
#'   a covariance matrix.
#' @param monitor_every How often `monitor = TRUE` prints: every this many
#'   generations. `NULL` (the default) gives about 25 lines.
#' @param progress `TRUE` to show a progress bar (from the cli package, if it
#'   is installed) with the generation, the best fitness and the time left;
#'   `NULL` (the default) shows it in interactive sessions unless
#'   `monitor = TRUE` prints. The share shown is that of `max_calls` spent,
#'   or of `time_limit`, whichever is further along, and the time left
#'   follows it.
#' @param vectorized `FALSE` (the default) to call `fitness` once per
#'   chromosome; `TRUE` to call it once per generation with the whole
#'   population as a matrix (one row per chromosome, one column per gene) and
#'   take one number per row back, so that a vectorised function
#'   (`rowSums()`, matrix algebra, a model's `predict()`) scores a generation
#'   in one call. For a deterministic fitness both ways give the same
#'   generations; the refinement is BOBYQA for a fitness of one point and
#'   L-BFGS-B for a matrix (see `refine`), so the whole run is the same
#'   when option `tavelo.local_solver` names one of them.
#' @param cluster Where the rows of each generation are scored: `NULL` (the
#'   default) in this R process; a number of local workers to start for the
#'   run (mirai daemons when the mirai package is installed, otherwise
#'   socket workers from the parallel package); `"mirai"` for the daemons
#'   already set with [mirai::daemons()] (local, on other machines or from an
#'   HPC scheduler, see the vignette; starting them draws from R's random
#'   numbers, so call [set.seed()], or give `seed`, after it); a cluster from
#'   [parallel::makeCluster()] or [mirai::make_cluster()]; or a function of
#'   `X` and `FUN` that maps `FUN` over the list `X` and returns the results
#'   in order, the shape of [parallel::parLapply()] (for any other parallel
#'   engine: `function(X, FUN) future.apply::future_lapply(X, FUN)` for the
#'   future plans, a crew controller's map, and so on). Such a function is
#'   given each pass's blocks (as many as its `workers` attribute says, or
#'   [parallel::detectCores()]), and `FUN` carries the run's fitness with it.
#'   Each scoring pass
#'   sends every worker one block of rows (see `block_size` for other
#'   splits): one call of `fitness` per row
#'   (with `vectorized = TRUE`, one call per block), so this pays off for
#'   fitness functions that take a millisecond or more: a pass costs about
#'   1.0-1.7 ms more than in this process with two of the package's own
#'   daemons (1.6-2.7 ms through mirai's dispatcher), and a number of workers
#'   started for the run costs about half a second to start, in every run;
#'   for many short runs, start the daemons once with [mirai::daemons()] and
#'   pass `cluster = "mirai"`. `fitness`, the
#'   arguments in `...`, the objects in `export` and the packages in
#'   `packages` are sent once per run (and taken off a given cluster or the
#'   user's daemons afterwards). On the workers, every row is scored with its
#'   own L'Ecuyer-CMRG random-number stream, made from the run's starting
#'   `.Random.seed`, the scoring pass and the row, so a fitness that draws
#'   random numbers gives the same run with any number of workers (with
#'   `vectorized = TRUE`, each block draws from its first row's stream, so
#'   the same number of workers, or the same `block_size`), and the run's
#'   own stream is not touched: a deterministic fitness gives exactly the
#'   generations without workers, and exactly the whole run when option
#'   `tavelo.local_solver` names the refinement's solver (by default the
#'   refinement is L-BFGS-B on workers, whose gradients are one batch each,
#'   and BOBYQA without them). A run
#'   waits at most `getOption("tavelo.connect_timeout", 60)` seconds for its
#'   daemons to connect. The rows a mirai daemon lost (it died, was cut
#'   off before answering, or froze past its task's deadline: `row_timeout`
#'   per row and 10 seconds more, or without it twenty times the slowest
#'   pass so far and at least a minute) are sent again to the daemons that
#'   remain, up to `getOption("tavelo.worker_retries", 2)` times per scoring
#'   pass: each row carries its own seed, so the run does not change. After
#'   a task froze past its deadline, daemons the run started itself
#'   (`cluster = N`) are all started again, with a message, so that no
#'   later pass waits for the frozen one. A fitness error
#'   on a worker is never sent again; it, an interrupt, a loss beyond the
#'   retries or a cluster with no daemon left ends the run with an error
#'   that says what happened (mirai daemons stay usable; a parallel cluster,
#'   whose dead worker breaks it, has to be restarted), and [last_run()]
#'   holds the run to continue it.
#' @param export,packages With `cluster`: objects the fitness needs on the
#'   workers, as names to look up where `forecasting_ga()` is called or as a
#'   named list, and packages to attach there. The globals of `fitness` (the
#'   helper functions and values it uses from the global environment, and
#'   the packages they come from) are found and sent without being named;
#'   name here what that cannot see (objects used through `get()` or by
#'   name). A worker that lacks a function, an object or a package ends the
#'   run with an error that names it and the argument that sends it.
#' @param worker_setup With `cluster`: `NULL` (the default), or an expression
#'   (`quote(...)`) or a function of no arguments that each worker runs once
#'   per run before it scores, in its global environment, after the packages
#'   and `export` are there: to load a data set, to open a connection, to set
#'   the BLAS to one thread. Its draws do not reach the workers' streams. An
#'   error in it ends the run with its message. On workers the user owns
#'   (`cluster = "mirai"` or a cluster), what it leaves in their global
#'   environment stays there after the run.
#' @param block_size With `cluster`: `NULL` (the default) to send every
#'   worker one block of rows per scoring pass, which is the fastest when the
#'   rows cost alike; or a number of rows per block, whatever the number of
#'   workers, for a fitness whose cost varies from row to row (a simulation
#'   that sometimes takes much longer): the blocks go to the workers as
#'   they become free, so a slow row holds up one block, not a whole share
#'   of the pass. The daemons a number `cluster` starts then run with mirai's
#'   dispatcher, which hands out the blocks; daemons of your own need it too
#'   (`mirai::daemons(n)` sets it by default; a parallel cluster hands out
#'   the blocks itself). Blocks of a fixed size also make a vectorised
#'   fitness that draws random numbers repeat its run with any number of
#'   workers, since each block draws from its first row's stream. A few
#'   blocks per worker are enough to balance a pass: for a population of 200
#'   on 4 workers, blocks of 5 to 10 rows; each block costs a round trip
#'   (see `cluster`).
#' @param row_timeout `NULL` (the default) to wait for every call of
#'   `fitness`, or the seconds one call may take, for a fitness that can
#'   hang (a simulation that never converges), in this process and on the
#'   workers alike: a call that takes longer is stopped, and its row (with
#'   `vectorized = TRUE`, every row of the call) takes the value `NA`,
#'   which ranks last and stays the value of that point for the rest of the
#'   run. The result counts such rows in `timed_out_rows`, and a run that
#'   had any ends with a warning. The limit is R's own [setTimeLimit()]: it
#'   stops R code, and compiled code only where it checks for interrupts
#'   (a call waiting in [Sys.sleep()] or in a C routine is stopped when that
#'   returns). Which calls end in time depends on the machine's load, so this
#'   is the one setting with which the same seed need not repeat a run.
#' @param integer `NULL` (the default), or the genes that are whole numbers:
#'   `TRUE` for all, a logical vector with one value per gene, gene numbers,
#'   or names of the bounds. Each such gene takes the whole numbers within its bounds, all
#'   drawn alike (its box is widened by a half on each side and every
#'   chromosome is rounded, halves to even, before it is scored), so the
#'   fitness only ever sees whole numbers there, points that round alike
#'   cost one call, the solution is integral, and the refinement and the
#'   Hessian move the other genes only. After the refinement, each integer
#'   gene in turn tries a step of one down and up: first as it is (one call
#'   at most), then with the other genes refined from there, and the first
#'   step that improves the answer is taken, until none does or the budget
#'   is spent.
#' @param constraints `NULL` (the default), or a function of a point (and the
#'   extra arguments in `...`, as the fitness gets them) returning a numeric
#'   vector, one value per constraint, the same length every time: the point
#'   is feasible when every value is at most 0. Write `g(x) <= c` as
#'   `g(x) - c` and an equality `h(x) == 0` as `abs(h(x)) - tol`. The run
#'   then ranks by the feasibility rules: a feasible point before an
#'   infeasible one, infeasible points by their total violation (the sum of
#'   the values above 0), feasible ones by fitness; so do the tournament,
#'   the elites, the forecast's best, the best point and the restarts. The
#'   history's statistics are those of the feasible points (`NA` in a
#'   generation without one). Where points are scored one at a time, the
#'   refinement is COBYLA (`nloptr`'s, linear models of the fitness and
#'   of each constraint, each constraint measured by its change across the
#'   box); where they are scored in batches, an augmented Lagrangian
#'   (L-BFGS-B on the fitness plus multiplier and penalty terms). Either
#'   keeps only feasible points, so it reaches an answer on active
#'   constraints and never returns an infeasible one; when the generations found no feasible
#'   point, it first looks for one with the constraints alone (calls of the
#'   constraints function do not count against `max_calls`). The fitness is
#'   called at every point, feasible or not.
#'   The result adds `feasible`, `violation` and `constraint_values` at the
#'   solution; a run that never found a feasible point warns and returns the
#'   point of least violation. Not with `noisy = TRUE`.
#' @param seed `NULL` (the default) to go on from the session's random
#'   state, or a number: the run is then the run made after `set.seed(seed)`,
#'   as with [forecasting_optimizer()]'s `seed` (and `.Random.seed` is left
#'   as that run leaves it).
#' @param checkpoint,checkpoint_every `NULL` (the default), or the path of a
#'   file the run is saved to as it goes: its population, father lines,
#'   record, scored points and random state, with the arguments it was given.
#'   It is written every `checkpoint_every` generations, or, with
#'   `checkpoint_every = NULL`, after the first generation that ends a minute
#'   or more after the last write, and always when the run ends or fails.
#'   Each write goes to a temporary file in the same folder that is then
#'   renamed, so a process killed at any moment leaves the last checkpoint
#'   whole. [continue_run()] takes the file up, in this session or another,
#'   and goes on exactly as the run would have.
#' @param monitor `FALSE` (the default) for a silent run, `TRUE` to print the
#'   best and mean fitness every `monitor_every` generations, or a function
#'   called after every scoring pass with the generation (0 for the initial
#'   population) and the best, mean and median fitness, or, if it takes a
#'   single argument (as GA's monitors do), with a list of those and
#'   `fitness_calls`, the calls so far, `best_genes`, the genes of the
#'   pass's best chromosome, `population`, a matrix of the population's
#'   genes (a row per chromosome, columns named as the bounds), and
#'   `population_fitness`; if it returns `FALSE` the run stops there (`stop_reason`
#'   `"monitor"`). Every callback's form is checked before the first fitness
#'   call, and an R error raised inside `fitness`, `forecast` or `monitor`
#'   ends the run with its own class and its message, preceded by which
#'   callback failed, in which generation and for which chromosome. A monitor cannot
#'   otherwise change the run: the generator state is restored after it (but
#'   for one thing no R interface restores: under
#'   `RNGkind(normal.kind = "Box-Muller")`, a monitor's `rnorm()` can leave
#'   R's saved second normal deviate behind, which the fitness's next
#'   `rnorm()` then returns).
#' @return An object of class `forecasting_ga` with elements
#'   \describe{
#'     \item{`solution`}{the best point of the whole search.}
#'     \item{`fitness`}{its fitness (with `noisy = TRUE`, the mean of its
#'       values).}
#'     \item{`fitness_evaluations`}{with `noisy = TRUE`, how many values that
#'       mean is made of; otherwise `NULL`.}
#'     \item{`population`}{the final population, one chromosome per row, best
#'       first.}
#'     \item{`population_fitness`}{the fitness of every row of `population`
#'       (`NA` for rows a budget left unscored).}
#'     \item{`history`}{a data frame with the best, mean and median fitness of
#'       every generation (generation 0 is the initial population; `NA` and
#'       `NaN` values are left out of the statistics) and the round of
#'       generations (`restart`, 0 for the first) it belongs to.}
#'     \item{`best_generation`}{the generation whose scoring found the best
#'       chromosome before its refinement.}
#'     \item{`fitness_calls`, `refine_calls`, `forecast_calls`}{how many
#'       fitness calls the search made (with `vectorized = TRUE`, the rows of
#'       all the matrices), how many of them the refinements made, and how
#'       often the forecast function was called. These counts, and
#'       `reused_values` and `hessian_calls`, are integers, or doubles past
#'       R's integer range (2147483647) as `length()` gives them: a long
#'       run's count may pass it, as `max_calls` may.}
#'     \item{`reused_values`}{how many chromosomes took the value of a point
#'       already scored instead of a call (0 with `noisy = TRUE`).}
#'     \item{`restarts`}{how many times the search started again from fresh
#'       founders; `history$restart` says which round each generation
#'       belongs to.}
#'     \item{`stop_reason`}{what ended the last round of generations:
#'       `"generations"`, `"max_calls"` (only when the whole budget was
#'       spent), `"converged"` (see `restart_after`; the refinement or the
#'       user's rules ended the search after it), `"refine_share"` (the
#'       generations reached the calls kept for the refinement, which then
#'       ended the search), `"target"`, `"stall"`, `"time_limit"` or
#'       `"monitor"`.}
#'     \item{`refine_status`}{how the last refinement ended: `"converged"`,
#'       `"max_calls"` (its budget spent), `"target"` or `"time_limit"`;
#'       `NA` when none ran.}
#'     \item{`answer_converged`}{`TRUE` when the answer is where a
#'       refinement converged (its local solver's own test): a run that went on
#'       spending its budget after that (`stop_reason` `"max_calls"`) had
#'       its answer already, and later rounds found nothing better.}
#'     \item{`evaluations`}{with `keep_evaluations = TRUE`, a data frame with
#'       one row per fitness call, in call order: the generation (of the
#'       refinement and the confirmation: the last one before them), the
#'       origin of the point (`"founder"`, `"suggestion"`, `"restart"` for a
#'       restart's founders, `"elite"`, `"forecast"`, `"child"`,
#'       `"refinement"`, with `noisy = TRUE` `"confirmation"`, and with
#'       `hessian = TRUE` `"hessian"` for the Hessian's calls), one column
#'       per gene, named as the bounds (`x1`, `x2`, ... without names), and
#'       the fitness.}
#'     \item{`hessian`, `hessian_gradient`, `hessian_calls`}{with
#'       `hessian = TRUE`, the Hessian of the minimised fitness, its gradient
#'       (central differences from the Hessian's own points) and the calls
#'       they took.}
#'     \item{`timed_out_rows`}{with `row_timeout`, the rows whose call was
#'       stopped by it.}
#'     \item{`elapsed`}{the seconds the call took, workers' start-up included.}
#'     \item{`run`}{the run's state at its end, which [continue_run()] takes
#'       up to run it further. It holds the table of every point scored
#'       (about 100 bytes a fitness call at 10 genes: 52 MB written to a
#'       file after 500,000 calls, where the population and history take
#'       0.03 MB), so that a continued run asks for none of them again;
#'       `result$run <- NULL` before saving a result that will not be
#'       continued keeps the file small.}
#'     \item{`lower`, `upper`, `settings`, `call`}{what the run was given.}
#'   }
#' @seealso [forecast_operators], [plot.forecasting_ga()]
#' @examples
#' rastrigin <- function(x) 10 * length(x) + sum(x^2 - 10 * cos(2 * pi * x))
#' set.seed(1)
#' result <- forecasting_ga(rastrigin, lower = rep(-5.12, 4), upper = rep(5.12, 4),
#'                          max_calls = 5000)
#' result
#' summary(result)
#' plot(result)
#'
#' # Whole numbers beside real ones: a number of components and a rate.
#' fit <- function(p) (p[["components"]] - 3)^2 + (p[["rate"]] - 0.25)^2
#' set.seed(1)
#' forecasting_ga(fit, lower = c(components = 1, rate = 0), upper = c(10, 1),
#'                integer = "components", max_calls = 2000)$solution
#'
#' # A constraint beyond the box: x1 + x2 >= 1, written as 1 - x1 - x2 <= 0.
#' set.seed(1)
#' within <- forecasting_ga(function(x) sum(x^2), rep(-2, 2), rep(2, 2),
#'                          constraints = function(x) 1 - x[1] - x[2], max_calls = 3000)
#' within[c("solution", "feasible", "violation")]
#'
#' # What a constraints function must not do, and what the run says then:
#' # return something that is not numbers, an NA, or another length.
#' try(forecasting_ga(function(x) sum(x^2), rep(-2, 2), rep(2, 2),
#'                    constraints = function(x) "x1 + x2 >= 1", generations = 2))
#' try(forecasting_ga(function(x) sum(x^2), rep(-2, 2), rep(2, 2),
#'                    constraints = function(x) c(1 - x[1] - x[2], NA), generations = 2))
#' try(forecasting_ga(function(x) sum(x^2), rep(-2, 2), rep(2, 2),
#'                    constraints = function(x) if (x[1] > 0) -1 else c(-1, -1),
#'                    generations = 2))
#'
#' # Stop as soon as the answer is good enough, or when it stalls.
#' set.seed(1)
#' forecasting_ga(rastrigin, rep(-5.12, 4), rep(5.12, 4), target = 1e-6,
#'                stall_generations = 50)$stop_reason
#'
#' # Maximise, starting from a known good point.
#' peak <- function(x) exp(-sum((x - 1)^2))
#' set.seed(1)
#' best <- forecasting_ga(peak, rep(-3, 2), rep(3, 2), maximize = TRUE,
#'                        suggestions = c(0.5, 0.5), max_calls = 2000)
#' coef(best)
#'
#' # The same function, vectorised over the rows of the population matrix.
#' rastrigin_rows <- function(m) 10 * ncol(m) + rowSums(m^2 - 10 * cos(2 * pi * m))
#' set.seed(1)
#' fast <- forecasting_ga(rastrigin_rows, lower = rep(-5.12, 4), upper = rep(5.12, 4),
#'                        generations = 50, vectorized = TRUE)
#' fast$fitness
#'
#' # A simulation that now and then never returns: calls over a tenth of a
#' # second are stopped, and their points rank last.
#' simulation <- function(x) {
#'   if (x[1] > 0.8) repeat NULL
#'   sum(x^2)
#' }
#' set.seed(1)
#' cut_short <- suppressWarnings(
#'   forecasting_ga(simulation, rep(-1, 2), rep(1, 2), generations = 5, refine = FALSE,
#'                  row_timeout = 0.1))
#' cut_short$timed_out_rows
#'
#' \donttest{
#' # Two local mirai daemons for the run; the helper travels with the fitness.
#' if (requireNamespace("mirai", quietly = TRUE)) {
#'   penalty <- function(x) 0.01 * sum(abs(x))
#'   penalised <- function(x) rastrigin(x) + penalty(x)
#'   set.seed(1)
#'   forecasting_ga(penalised, rep(-5.12, 4), rep(5.12, 4), generations = 20,
#'                  cluster = 2)$fitness
#'   # Blocks of 10 rows handed to the daemons as they become free, for a
#'   # fitness whose cost varies from point to point.
#'   set.seed(1)
#'   forecasting_ga(penalised, rep(-5.12, 4), rep(5.12, 4), population_size = 60,
#'                  generations = 5, cluster = 2, block_size = 10)$fitness
#' }
#' }
#' @export
forecasting_ga <- function(fitness, lower, upper, forecast = forecast_linear_trend, ...,
                           population_size = 30, generations = NULL, max_calls = NULL,
                           elitism = NULL, crossover_prob = 0.8, mutation_prob = NULL,
                           forecast_prob = 0.5, forecast_parameter = 1, refine = !noisy,
                           maximize = FALSE, suggestions = NULL, target = NULL,
                           stall_generations = NULL, stall_tolerance = 1e-8,
                           time_limit = NULL, restart_after = 15, noisy = FALSE,
                           keep_evaluations = FALSE, hessian = FALSE,
                           monitor = FALSE, monitor_every = NULL,
                           progress = NULL, vectorized = FALSE, cluster = NULL,
                           export = NULL, packages = NULL, worker_setup = NULL,
                           block_size = NULL, row_timeout = NULL, checkpoint = NULL,
                           checkpoint_every = NULL, integer = NULL,
                           constraints = NULL, seed = NULL) {
  started <- proc.time()[["elapsed"]]
  caller <- parent.frame()
  refuse_run_in_a_callback()
  check_partial_matches(sys.call(), names(formals(sys.function())))
  checked <- eval(checked_run_call)
  checked$arguments$call <- match.call()
  cluster <- check_cluster(cluster)
  if (!is.null(checked$seed)) set.seed(checked$seed)
  execute_run(checked$arguments, cluster, caller, started, suggestions = checked$suggestions,
              warm = checked$warm, checkpoint = checked$checkpoint)
}

# forecasting_ga()'s checks, with its arguments: each argument is replaced
# by its checked value, and a default made from other arguments is made
# once those are checked. Returns what a run is made from: its `arguments`
# (the settings among them, see setting_table), its founders
# (`suggestions`, `warm`), its `checkpoint` and `seed`. The arguments'
# `call` is left to the caller. forecasting_optimizer() takes the same
# checks and defaults without a run.
checked_run <- function() {
  dots <- match.call(expand.dots = FALSE)$...
  extra_names <- names(dots) %||% rep("", length(dots))
  if (missing(fitness)) {
    if ("fn" %in% extra_names) {
      stop_argument("`fn` is not a setting of forecasting_ga(); ", peer_settings$fn)
    }
    stop_argument("`fitness`, the function to minimise, is missing.")
  }
  check_function(fitness, "fitness")
  check_callback_arguments(fitness, "fitness", 1, "function(x), called with one chromosome",
                           named = extra_names)
  check_bounds(lower, upper)
  check_function(forecast, "forecast")
  check_callback_arguments(forecast, "forecast", 5,
                           "function(genes, ancestry, steps, probability, window)")
  population_size <- check_whole_number(population_size, "population_size", 1)
  max_calls <- check_max_calls(max_calls, population_size)
  generations <- check_whole_number(generations %||% default_generations(max_calls),
                                    "generations", 0)
  elitism_given <- !is.null(elitism)
  elitism <- check_elitism(elitism %||% default_elitism(population_size), population_size)
  crossover_prob <- check_probability(crossover_prob, "crossover_prob")
  mutation_prob <- check_probability(mutation_prob %||% default_mutation_prob(length(lower)),
                                     "mutation_prob")
  forecast_prob <- check_probability(forecast_prob, "forecast_prob")
  forecast_parameter <- check_whole_number(forecast_parameter, "forecast_parameter", 0)
  check_memory(population_size, elitism, length(lower))
  # Before `refine`, whose default is made from it.
  check_flag(noisy, "noisy")
  check_flag(refine, "refine")
  check_flag(maximize, "maximize")
  check_flag(keep_evaluations, "keep_evaluations")
  check_flag(hessian, "hessian")
  warm <- warm_start_points(suggestions, lower, upper, population_size, if (maximize) -1 else 1)
  suggestions <- if (is.null(warm)) {
    check_suggestions(suggestions, lower, upper, population_size)
  } else {
    warm$founders
  }
  stopping <- check_stopping(target, stall_generations, stall_tolerance, time_limit)
  restart_after <- check_whole_number(restart_after, "restart_after", 1)
  monitor_every <- check_whole_number(
    monitor_every %||% default_monitor_every(generations, max_calls, population_size),
    "monitor_every", 1)
  progress <- progress %||% default_progress(monitor)
  check_flag(progress, "progress")
  monitor <- monitor_function(monitor, monitor_every, gene_names_of(lower, upper))
  check_flag(vectorized, "vectorized")
  check_extra_arguments(fitness, extra_names, names(formals(sys.function())), constraints)
  warn_without_children(population_size, elitism, generations)
  checkpoint <- check_checkpoint(checkpoint, checkpoint_every)
  worker_setup <- check_worker_setup(worker_setup, cluster)
  block_size <- check_block_size(block_size, cluster)
  row_timeout <- check_row_timeout(row_timeout)
  integer <- check_integer_genes(integer, lower, upper)
  constrained <- check_constraints(constraints, noisy, extra_names)
  seed <- check_seed(seed)
  local_solver <- run_local_solver(check_local_solver(getOption("tavelo.local_solver", "auto")),
                                   vectorized, cluster)
  # The settings and what else the run keeps, by name.
  call <- NULL
  settings <- c(mget(run_setting_names), stopping, mget(search_setting_names))
  arguments <- c(mget(run_argument_names), list(dots = list(...)))
  list(arguments = arguments, suggestions = suggestions, warm = warm, checkpoint = checkpoint,
       seed = seed)
}
formals(checked_run) <- formals(forecasting_ga)

# A call of checked_run() that hands on each argument of forecasting_ga()
# by its name, evaluated in forecasting_ga()'s frame: an argument passed on
# is evaluated once, where it was given, and one not given stays missing.
checked_run_call <- local({
  names <- setdiff(names(formals(forecasting_ga)), "...")
  arguments <- stats::setNames(lapply(names, as.name), names)
  as.call(c(as.name("checked_run"), arguments, list(as.name("..."))))
})

# Before anything else, and above all before a cluster is touched: a run
# started from a callback of another run is refused, and the outer run must
# find its workers as it left them.
refuse_run_in_a_callback <- function() {
  if (.Call("tavelo_run_in_progress", PACKAGE = "tavelo")) {
    stop_run_in_progress()
  }
}

# A run of forecasting_ga() with validated arguments (`arguments`): a new one, or
# with `resume` (a saved search) the continuation of one. `checkpoint` is
# NULL or the file and interval to save the run to. Its steps: the scorer,
# the search, the result.
execute_run <- function(arguments, cluster, caller, started, suggestions = NULL, warm = NULL,
                        checkpoint = NULL, resume = NULL) {
  scorer <- run_scorer(arguments, cluster, caller)
  on.exit(scorer$release(), add = TRUE)
  settings <- arguments$settings
  settings$workers <- scorer$workers
  log <- if (arguments$keep_evaluations) evaluation_log(length(arguments$lower))
  # The run's checkpoint goes with its arguments, so that continuing it
  # goes on writing the same file.
  arguments$checkpoint <- checkpoint
  # Which workers scored the run, for continue_run(): a number of workers
  # or "mirai" can be asked for again; a cluster object cannot be saved.
  arguments$cluster <- if (inherits(cluster, "cluster") || is.function(cluster)) {
    "a cluster object"
  } else {
    cluster
  }
  writer <- if (!is.null(checkpoint)) checkpoint_writer(checkpoint, arguments)
  stopped_runs$search <- NULL
  on.exit(if (!is.null(stopped_runs$search)) {
    stopped_runs$last <- run_object(arguments, stopped_runs$search)
    stopped_runs$search <- NULL
  }, add = TRUE)
  search <- run_search(scorer$objective, scorer$whole_population, arguments$forecast,
                       as.double(arguments$lower), as.double(arguments$upper), settings,
                       settings$max_calls, arguments$monitor, suggestions, log, warm,
                       resume = resume, checkpoint = writer,
                       constraints = scorer$constraints, scorer = scorer)
  run_result(search, arguments, settings, scorer, log, started)
}

# What the search scores with: `objective`, the fitness to minimise (in this
# process, or on the workers of `cluster`), shown a matrix of points when
# `whole_population`; `constraints`, NULL or the constraints with the
# fitness's extra arguments bound; `workers`, their number (0 in this
# process); `timed_out`, where the rows `row_timeout` cut are counted; and
# `release()`, which undoes what the workers were given for the run and
# stops those the run started.
run_scorer <- function(arguments, cluster, caller) {
  vectorized <- arguments$settings$vectorized
  gene_names <- gene_names_of(arguments$lower, arguments$upper)
  fitness <- with_gene_names(arguments$fitness, gene_names, vectorized)
  timed_out <- new.env(parent = emptyenv())
  timed_out$rows <- 0
  cluster_fault$happened <- FALSE
  constraints <- if (!is.null(arguments$constraints)) {
    do.call(scoring_function,
            c(list(with_gene_names(arguments$constraints, gene_names, FALSE)),
              declared_arguments(arguments$constraints, arguments$dots)),
            quote = TRUE)
  }
  fitness_dots <- declared_arguments(arguments$fitness, arguments$dots)
  scorer <- list(constraints = constraints, timed_out = timed_out, workers = 0L,
                 whole_population = vectorized, release = function() invisible(NULL))
  if (is.null(cluster)) {
    objective <- do.call(scoring_function, c(list(fitness), fitness_dots), quote = TRUE)
    if (!is.null(arguments$row_timeout)) {
      objective <- time_limited(objective, arguments$row_timeout, timed_out)
    }
  } else {
    run_id <- new_run_id()
    # Made before any worker starts, so that what it refuses (an `export`
    # that names nothing) costs no daemons.
    payload <- worker_payload(fitness, vectorized, fitness_dots,
                              check_export(arguments$export),
                              check_packages(arguments$packages), caller, run_id,
                              arguments$worker_setup, arguments$row_timeout)
    engine <- engine_for_run(cluster, dispatcher = !is.null(arguments$block_size))
    scorer$release <- function() {
      engine$forget(run_id)
      engine$close()
    }
    # Workers whose preparation failed are released here; after it, by the
    # run.
    prepared <- FALSE
    on.exit(if (!prepared) scorer$release())
    engine$prepare(payload)
    prepared <- TRUE
    streams <- worker_streams()
    objective <- worker_scoring_function(engine, run_id, vectorized, fitness,
                                         arguments$block_size, timed_out, streams,
                                         arguments$row_timeout)
    scorer$streams <- streams
    scorer$workers <- engine$size()
    scorer$whole_population <- TRUE
  }
  scorer$objective <- if (arguments$settings$maximize) negated(objective) else objective
  scorer
}

# The result of a finished search, with what the run measured after it (the
# Hessian) and what it tells the user (rows cut by `row_timeout`, a run
# without a finite value).
run_result <- function(search, arguments, settings, scorer, log, started) {
  lower <- arguments$lower
  upper <- arguments$upper
  result <- forecasting_ga_result(search, lower, upper, settings, arguments$call)
  if (!is.null(scorer$constraints)) result <- with_feasibility(result, scorer$constraints)
  result$run <- run_object(arguments, search$saved)
  if (arguments$hessian && all(is.finite(result$solution))) {
    objective <- scorer$objective
    if (!is.null(log)) {
      log$phase("hessian", search$generations - 1L)
      objective <- logging_objective(objective, log, scorer$whole_population)
    }
    result <- with_hessian(result, objective, scorer$whole_population, settings, lower, upper)
  }
  timed_out <- scorer$timed_out$rows
  if (!is.null(arguments$row_timeout)) {
    result$timed_out_rows <- as_count(timed_out)
    if (timed_out > 0) {
      warning(result$timed_out_rows, " rows took longer than `row_timeout` (",
              arguments$row_timeout, " seconds) and were ranked last with the value NA",
              call. = FALSE)
    }
  }
  if (arguments$keep_evaluations) {
    result$evaluations <- log$frame(names(lower) %||% names(upper) %||%
                                      paste0("x", seq_along(lower)),
                                    if (settings$maximize) -1 else 1)
  }
  result$elapsed <- proc.time()[["elapsed"]] - started
  if (!is.finite(result$fitness) && !any(is.finite(result$history$best))) {
    warning("the fitness function returned no finite value in the whole run; ",
            "the result holds no best point", call. = FALSE)
  }
  result
}

# The result with the Hessian of the fitness at its solution. The search is
# over and its result whole, so an error of the fitness while the Hessian is
# measured costs the Hessian only: a warning says why it is missing.
with_hessian <- function(result, objective, whole_population, settings, lower, upper) {
  held <- holding_integer_genes(as.double(lower), as.double(upper), unname(result$solution),
                                settings$integer)
  measured <- tryCatch(
    finite_difference_hessian(points_fitness(objective, whole_population),
                              unname(result$solution), held$lower, held$upper),
    error = function(e) {
      warning("the Hessian could not be measured, so the result has none: the fitness ",
              "failed at a point near the solution (", conditionMessage(e), ")", call. = FALSE)
      NULL
    })
  if (is.null(measured)) return(result)
  result$hessian <- measured$hessian
  dimnames(result$hessian) <- list(names(result$solution), names(result$solution))
  result$hessian_gradient <- stats::setNames(measured$gradient, names(result$solution))
  result$hessian_calls <- as_count(measured$calls)
  result
}

# The names of the genes: those of the bounds, which must agree where both
# have them.
gene_names_of <- function(lower, upper) {
  if (!is.null(names(lower)) && !is.null(names(upper)) && !identical(names(lower), names(upper))) {
    stop_argument("`lower` and `upper` must have the same names, or only one of them names; ",
                  "they differ at position ", which(names(lower) != names(upper))[1], " (`",
                  names(lower)[which(names(lower) != names(upper))[1]], "` and `",
                  names(upper)[which(names(lower) != names(upper))[1]], "`).")
  }
  names(lower) %||% names(upper)
}

# The fitness shown genes named as the bounds (the columns of the matrix
# with `vectorized = TRUE`), so that `p[["rate"]]` works in it.
with_gene_names <- function(fitness, gene_names, vectorized) {
  if (is.null(gene_names)) return(fitness)
  force(fitness)
  if (vectorized) {
    function(x, ...) {
      colnames(x) <- gene_names
      fitness(x, ...)
    }
  } else {
    function(x, ...) {
      names(x) <- gene_names
      fitness(x, ...)
    }
  }
}

# The fitness the native core calls in this process, with the extra
# arguments bound.
# The arguments of `...` that `callback` declares (all of them when it takes
# `...` itself): the fitness and the constraints each get theirs.
declared_arguments <- function(callback, dots) {
  accepted <- names(formals(args(callback)))
  if ("..." %in% accepted || length(dots) == 0) return(dots)
  dots[names(dots) %in% accepted]
}

scoring_function <- function(fitness, ...) {
  if (...length() == 0) return(fitness)
  function(x) fitness(x, ...)
}

# The fitness to minimise when the user's is to be maximised. An answer that
# is not a number is passed on as it is, so that it is refused with the
# message that names it.
negated <- function(objective) {
  force(objective)
  function(x) {
    value <- objective(x)
    if (is.numeric(value) || is.logical(value)) -as.double(value) else value
  }
}

# The result object of a search: its best point, the final population and
# the history of every generation.
forecasting_ga_result <- function(search, lower, upper, settings, call) {
  run <- search$run
  population <- run$population
  gene_names <- names(lower) %||% names(upper)
  colnames(population) <- gene_names
  solution <- search$best$solution %||% population[1, ]
  names(solution) <- gene_names
  # The search minimises; a maximised fitness is reported in its own sign.
  sign <- if (isTRUE(settings$maximize)) -1 else 1
  history <- do.call(rbind, search$passes)
  history[c("best", "mean", "median")] <- sign * history[c("best", "mean", "median")]
  structure(
    list(
      solution = solution,
      fitness = sign * (search$best$fitness %||% run$fitness[1]),
      population = population,
      population_fitness = sign * run$fitness,
      history = history,
      best_generation = search$best$generation %||% NA_integer_,
      fitness_evaluations = search$best$evaluations,
      fitness_calls = as_count(search$calls),
      refine_calls = as_count(search$refine_calls),
      reused_values = as_count(search$reused),
      forecast_calls = as_count(search$forecast_calls),
      restarts = search$restarts,
      stop_reason = search$stop_reason,
      refine_status = search$refine_status,
      answer_converged = isTRUE(search$answer_converged),
      lower = lower,
      upper = upper,
      settings = settings,
      call = call
    ),
    class = "forecasting_ga"
  )
}

# A count as R's length() gives one: an integer, or a double past the
# integer range (a long run's calls may pass it, as `max_calls` may).
as_count <- function(count) {
  if (count <= .Machine$integer.max) as.integer(count) else as.double(count)
}

# The fitness as a function of one point, for the refinement: the same
# function the run scores with, shown a one-row matrix in the
# whole-population modes.
single_point_fitness <- function(objective, whole_population) {
  function(x) {
    value <- if (whole_population) objective(matrix(x, nrow = 1)) else objective(x)
    if (!is_single_number(value)) {
      stop_callback("the fitness function returned ", describe_value(value),
                    " during the final refinement; it must return a single number.")
    }
    as.double(value)
  }
}

# The fitness as a function of several points (a matrix, one per row) in
# the whole-population modes, for the refinement's gradients: the points are
# scored in one pass, as a generation's are.
several_points_fitness <- function(objective) {
  function(points) row_values(objective(points), nrow(points))
}

# The fitness of a matrix of points: in one pass in the whole-population
# modes, otherwise one point after the other.
points_fitness <- function(objective, whole_population) {
  if (whole_population) return(several_points_fitness(objective))
  one <- single_point_fitness(objective, FALSE)
  function(points) vapply(seq_len(nrow(points)), function(i) one(points[i, ]), 0)
}

# The answer of a whole-population fitness for `rows` rows, as numbers: one
# number per row, or an error that says what came back.
row_values <- function(values, rows) {
  if (!.Call("tavelo_fitness_answers_fit_rows", values, as.integer(rows), PACKAGE = "tavelo")) {
    stop_callback("the fitness function returned ", describe_value(values), " for ",
                  rows, " rows; it must return one number per row.")
  }
  # The numbers as the generations read them, whatever class they carry.
  as.double(unclass(values))
}

# One number as the fitness protocol takes it, judged by the rule the
# generations use (a double, integer or logical value, not a factor).
is_single_number <- function(value) {
  .Call("tavelo_fitness_answer_is_number", value, PACKAGE = "tavelo")
}

`%||%` <- function(a, b) if (is.null(a)) b else a
