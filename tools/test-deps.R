# Installs into the project's library (the first argument) every package
# that the package imports or that its tests use and that is not yet
# installed, from CRAN, so that `make test` runs every test on a machine
# that has only R, a compiler, testthat and GoogleTest.
#
#   Rscript tools/test-deps.R .lib
lib <- commandArgs(trailingOnly = TRUE)[1]
dir.create(lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(lib, .libPaths()))

fields <- read.dcf("DESCRIPTION", fields = c("Imports", "Suggests"))
wanted <- unlist(strsplit(paste(fields[!is.na(fields)], collapse = ","), ","))
wanted <- trimws(sub("\\(.*", "", wanted))
base <- rownames(installed.packages(priority = "base"))
# The vignette's builders are needed by R CMD check, not by the tests.
wanted <- setdiff(wanted[nzchar(wanted)], c(base, "knitr", "rmarkdown"))
missing <- wanted[!vapply(wanted, requireNamespace, TRUE, quietly = TRUE)]
if (length(missing)) {
  message("installing into ", lib, ": ", paste(missing, collapse = ", "))
  repos <- getOption("repos")
  if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@"))
    repos <- c(CRAN = "https://cloud.r-project.org")
  # The newest MatrixModels, which quantreg needs, wants a Matrix newer than
  # the one that older R releases ship and can't be updated there; its last
  # release that takes such a Matrix comes from CRAN's archive first.
  if ("quantreg" %in% missing && !requireNamespace("MatrixModels", quietly = TRUE) &&
      utils::packageVersion("Matrix") < "1.6-0")
    install.packages(paste0(repos[["CRAN"]], "/src/contrib/Archive/MatrixModels/",
                            "MatrixModels_0.5-1.tar.gz"),
                     lib = lib, repos = NULL, type = "source", quiet = TRUE)
  install.packages(missing, lib = lib, repos = repos, quiet = TRUE)
  still <- missing[!vapply(missing, requireNamespace, TRUE, quietly = TRUE)]
  if (length(still))
    stop("could not install ", paste(still, collapse = ", "), call. = FALSE)
}
