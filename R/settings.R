# The settings of a run, in one table: every argument of forecasting_ga()
# and the settings made from them, with
#   `kept`: where a run keeps it; "run" the algorithm's settings, "stopping"
#     the stopping rules', "search" the search's (the three make the run's
#     `settings`, in that order), "argument" beside the settings in the
#     run's arguments, "start" read only when the run starts (the
#     suggestions, the workers, the checkpoint, the seed);
#   `formal`: whether it is an argument of forecasting_ga() (the others are
#     made from arguments: `elitism_given`, `constrained`, `local_solver`,
#     and the arguments' own `settings` and `call`);
#   `continued`: how continue_run() takes it; "setting" among its `...`,
#     "argument" as an argument of its own, "bounds" given only to be
#     checked, "no" not at all;
#   `ask_tell`: whether forecasting_optimizer() takes it (a caller who
#     scores the points has no use for the fitness, the workers or the
#     checkpoint).
# The rows of a group are in the order the run keeps them.
setting_table <- local({
  row <- function(name, kept, continued = "no", ask_tell = TRUE, formal = TRUE) {
    data.frame(name = name, kept = kept, formal = formal, continued = continued,
               ask_tell = ask_tell)
  }
  rbind(
    row("population_size", "run"),
    row("generations", "run", continued = "setting"),
    row("max_calls", "run", continued = "setting"),
    row("elitism", "run"),
    row("crossover_prob", "run"),
    row("mutation_prob", "run"),
    row("forecast_prob", "run"),
    row("forecast_parameter", "run"),
    row("refine", "run"),
    row("maximize", "run"),
    row("target", "stopping", continued = "setting"),
    row("stall_generations", "stopping", continued = "setting"),
    row("stall_tolerance", "stopping", continued = "setting"),
    row("time_limit", "stopping", continued = "setting"),
    row("restart_after", "search"),
    row("noisy", "search"),
    row("elitism_given", "search", formal = FALSE),
    row("progress", "search", continued = "setting"),
    row("vectorized", "search", continued = "setting", ask_tell = FALSE),
    row("integer", "search"),
    row("constrained", "search", formal = FALSE),
    row("local_solver", "search", formal = FALSE),
    row("fitness", "argument", continued = "argument", ask_tell = FALSE),
    row("constraints", "argument", continued = "argument", ask_tell = FALSE),
    row("lower", "argument", continued = "bounds"),
    row("upper", "argument", continued = "bounds"),
    row("forecast", "argument", continued = "argument"),
    row("settings", "argument", formal = FALSE),
    row("monitor", "argument", continued = "argument"),
    row("hessian", "argument", continued = "setting"),
    row("keep_evaluations", "argument"),
    row("export", "argument", ask_tell = FALSE),
    row("packages", "argument", ask_tell = FALSE),
    row("worker_setup", "argument", ask_tell = FALSE),
    row("block_size", "argument", ask_tell = FALSE),
    row("row_timeout", "argument", ask_tell = FALSE),
    row("call", "argument", formal = FALSE),
    row("suggestions", "start"),
    row("monitor_every", "start"),
    row("cluster", "start", continued = "argument", ask_tell = FALSE),
    row("checkpoint", "start", continued = "setting", ask_tell = FALSE),
    row("checkpoint_every", "start", continued = "setting", ask_tell = FALSE),
    row("seed", "start")
  )
})

# The names of the settings the table marks so, in its order.
settings_where <- function(...) {
  conditions <- list(...)
  chosen <- rep(TRUE, nrow(setting_table))
  for (column in names(conditions)) {
    chosen <- chosen & setting_table[[column]] %in% conditions[[column]]
  }
  setting_table$name[chosen]
}

# What a run keeps of forecasting_ga()'s checked arguments, by name: the
# settings (the algorithm's, the stopping rules between them and the
# search's) and, around them, the functions and the workers' settings.
run_setting_names <- settings_where(kept = "run")
search_setting_names <- settings_where(kept = "search")
run_argument_names <- settings_where(kept = "argument")

# The settings continue_run() takes among its `...`, and those
# forecasting_optimizer() does not take.
continued_setting_names <- settings_where(continued = "setting")
caller_scored_refusals <- settings_where(ask_tell = FALSE, formal = TRUE)

# Names as the help lists them: `a`, `b` and `c`.
listed_names <- function(names) {
  quoted <- paste0("`", names, "`")
  if (length(quoted) < 2) return(quoted)
  paste(paste(quoted[-length(quoted)], collapse = ", "), "and", quoted[length(quoted)])
}
