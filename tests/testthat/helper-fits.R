# Short fits that test other things than convergence: vesk()'s warnings
# about convergence and the like (class "vesk_fit_warning") are muffled,
# and every other warning passes.
without_fit_warnings <- function(expr) {
  withCallingHandlers(expr, vesk_fit_warning = function(w)
    invokeRestart("muffleWarning"))
}

# Plans of workers in processes of their own: multisession workers, and
# cluster nodes on localhost started as a plain plan(cluster, workers = 2)
# starts them but with a library path that lacks the library this session
# loaded vesk from (R_LIBS under `make test`): in its place, a library of
# links to that library's other packages, if it holds any, so that the
# nodes run the same future as this session. The links are removed when
# the calling test ends.
worker_plans <- function(envir = parent.frame()) {
  home <- dirname(getNamespaceInfo("vesk", "path"))
  bare <- tempfile("lib")
  dir.create(bare)
  withr::defer(unlink(bare, recursive = TRUE), envir = envir)
  others <- setdiff(list.files(home), "vesk")
  if (length(others) > 0L)
    file.symlink(file.path(home, others), file.path(bare, others))
  libs <- c(bare, setdiff(normalizePath(.libPaths()), normalizePath(home)))
  list(
    multisession = function() future::plan(future::multisession, workers = 2L),
    cluster = function() future::plan(
      future::cluster, workers = 2L,
      rscript = c(Sys.which("env"),
                  paste0("R_LIBS=", paste(libs, collapse = .Platform$path.sep)),
                  file.path(R.home("bin"), "Rscript")))
  )
}
