# Builds the vignette with the vesk installed first on the library path
# (R_LIBS=.lib under make) and puts its source, its HTML and its R code in
# inst/doc, where R CMD INSTALL of the sources finds a built vignette, as it
# finds one in a tarball from R CMD build.
#
#   R_LIBS=.lib Rscript tools/vignette.R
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
dir.create(file.path("inst", "doc"), recursive = TRUE, showWarnings = FALSE)
stopifnot(all(file.copy(files, file.path("inst", "doc"), overwrite = TRUE)))
# the outputs leave the vignettes directory, as R CMD build leaves it
unlink(setdiff(files, built$docs))
