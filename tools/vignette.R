# Builds the vignette with the vesk installed first on the library path
# (R_LIBS=.lib under make) and puts its source, its HTML and its R code in
# the directory given, from where make copies them to inst/doc for R CMD
# INSTALL, which takes a built vignette from there as it does from a
# tarball of R CMD build.
#
#   R_LIBS=.lib Rscript tools/vignette.R .build/vignette
#
# Exits with status 3, having built nothing, when knitr, rmarkdown or pandoc
# is missing: the tests do not need the vignette.
ok <- requireNamespace("knitr", quietly = TRUE) &&
  requireNamespace("rmarkdown", quietly = TRUE) &&
  rmarkdown::pandoc_available()
if (!ok) {
  message("the vignette is not built: it needs knitr, rmarkdown and pandoc")
  quit(status = 3)
}
built <- tools::buildVignettes(dir = ".", tangle = TRUE, quiet = TRUE)
files <- c(built$docs, built$outputs, unlist(built$sources))
files <- ifelse(file.exists(files), files, file.path("vignettes", files))
out <- commandArgs(trailingOnly = TRUE)[1]
dir.create(out, recursive = TRUE, showWarnings = FALSE)
stopifnot(all(file.copy(files, out, overwrite = TRUE)))
# the outputs leave the vignettes directory, as R CMD build leaves it
unlink(setdiff(files, built$docs))
