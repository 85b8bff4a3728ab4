# make test   build the native tests (plain and under ASan/UBSan), install the
#             package and any missing package that the tests use (from CRAN)
#             into .lib and run the R tests, none of which is skipped; then
#             run the tests of the .Call routines' arguments against a build
#             of the package under ASan/UBSan. The steps that do not depend
#             on one another run side by side, JOBS at a time (by default as
#             many as there are cores); each step's output is shown whole
#             when it ends.
# make install install the package, its vignette built, into .lib
# make demo   install the package and fit three quantile levels on
#             built-in data
# make check  R CMD check --as-cran on the built tarball, without running
#             the test suite again: that is make test's
# make validate [SIZE=long]
#             install the package and run simulation-based calibration of
#             every sampler under both coefficient updates (validate/sbc.R)
# make validate-control
#             the short calibration, at half its replicates, with a wrong
#             coefficient prior variance given to the samplers; succeeds
#             only when the check fails

R       ?= R
RSCRIPT ?= Rscript
CXX     ?= g++
LIB     := $(CURDIR)/.lib
BUILD   := .build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

SRC_UNITS    := $(filter-out src/host.cpp src/checks.cpp,$(wildcard src/*.cpp))
NATIVE_UNITS := $(wildcard tests/native/*.cpp)
HEADERS      := $(wildcard src/*.h tests/native/*.h)

# Floating-point contraction stays off here as in the package build: the
# native tests compare results bit for bit.
NATIVE_FLAGS := -std=c++17 -ffp-contract=off -Wall -Wextra -Isrc -Itests/native
SAN_FLAGS    := -O1 -g -fno-omit-frame-pointer \
                -fsanitize=address,undefined -fno-sanitize-recover=all
GTEST        := -lgtest -lgtest_main -pthread
# The joint coefficient draw links the BLAS and LAPACK that R uses.
LINALG       := -llapack -lblas

.PHONY: test demo install deps native-test native-test-plain native-test-san \
        r-test r-test-first r-test-rest r-sanitize check validate validate-control clean

test:
	@$(MAKE) --no-print-directory -j$(JOBS) --output-sync=target r-test r-sanitize native-test

# The vignette is built by the package just installed, into .build/vignette,
# and only when the package or the vignette has changed since it was last
# built; it is left out, with a message, when knitr, rmarkdown or pandoc is
# missing. R CMD INSTALL takes a built vignette from inst/doc, so the built
# files are put there for the install alone: when the vignette is up to
# date, for the one install; otherwise for a second install after it is
# built, from the objects already compiled.
VIGNETTE      := $(BUILD)/vignette/vesk.html
VIGNETTE_DEPS := DESCRIPTION NAMESPACE vignettes/vesk.Rmd $(wildcard R/*.R) \
                 $(filter-out src/Makevars,$(wildcard src/*.cpp src/*.h src/Makevars.in))
WITH_VIGNETTE  = rm -rf inst/doc && mkdir -p inst/doc && cp $(BUILD)/vignette/* inst/doc/ && \
                 { $(1); status=$$?; rm -rf inst/doc; rmdir inst 2>/dev/null; exit $$status; }

install: deps
	mkdir -p $(LIB)
	@if [ -f $(VIGNETTE) ] && $(MAKE) -q $(VIGNETTE) 2>/dev/null; then \
	  $(call WITH_VIGNETTE,$(R) CMD INSTALL --preclean --no-multiarch --library=$(LIB) .); \
	else \
	  $(R) CMD INSTALL --preclean --no-multiarch --library=$(LIB) . && \
	  $(MAKE) --no-print-directory $(VIGNETTE) && \
	  if [ -f $(VIGNETTE) ]; then \
	    $(call WITH_VIGNETTE,$(R) CMD INSTALL --no-multiarch --library=$(LIB) .); fi; \
	fi

$(VIGNETTE): $(VIGNETTE_DEPS)
	R_LIBS="$(LIB)" $(RSCRIPT) tools/vignette.R $(BUILD)/vignette; \
	status=$$?; if [ $$status -ne 0 ] && [ $$status -ne 3 ]; then exit $$status; fi

# The native tests' objects, one per source, so that they compile side by
# side; each depends on every header.
NATIVE_OBJS := $(patsubst %.cpp,$(BUILD)/native/%.o,$(SRC_UNITS) $(NATIVE_UNITS))
SAN_OBJS    := $(patsubst %.cpp,$(BUILD)/native-san/%.o,$(SRC_UNITS) $(NATIVE_UNITS))

# Under make test they wait for the package's install, on which the R tests,
# the longest chain, wait: make would otherwise give the cores to them first.
ifneq ($(filter r-test,$(MAKECMDGOALS)),)
NATIVE_AFTER := install
endif

$(BUILD)/native/%.o: %.cpp $(HEADERS) | $(NATIVE_AFTER)
	@mkdir -p $(@D)
	$(CXX) $(NATIVE_FLAGS) -O2 -c -o $@ $<

$(BUILD)/native-san/%.o: %.cpp $(HEADERS) | $(NATIVE_AFTER)
	@mkdir -p $(@D)
	$(CXX) $(NATIVE_FLAGS) $(SAN_FLAGS) -c -o $@ $<

$(BUILD)/native-tests: $(NATIVE_OBJS)
	$(CXX) $(NATIVE_FLAGS) -O2 -o $@ $(NATIVE_OBJS) $(GTEST) $(LINALG)

$(BUILD)/native-tests-san: $(SAN_OBJS)
	$(CXX) $(NATIVE_FLAGS) $(SAN_FLAGS) -o $@ $(SAN_OBJS) $(GTEST) $(LINALG)

native-test: native-test-plain native-test-san

native-test-plain: $(BUILD)/native-tests
	$(BUILD)/native-tests

native-test-san: $(BUILD)/native-tests-san
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(BUILD)/native-tests-san

deps:
	$(RSCRIPT) tools/test-deps.R $(LIB)

# The R tests run in two processes side by side: the files named in
# R_TESTS_FIRST (by the name after test-, whose run takes about as long as
# all the others') in one, every other file in the other, so that no file
# is left out or run twice.
R_TESTS_FIRST := vesk|convergence|interrupt
R_TEST_RUN = NOT_CRAN=true R_LIBS="$(LIB)" $(RSCRIPT) -e 'r <- as.data.frame(testthat::test_dir("tests/testthat", filter = "^($(R_TESTS_FIRST))$$", invert = $(1), package = "vesk", load_package = "installed", reporter = "summary", stop_on_failure = TRUE)); if (any(r$$skipped)) stop("skipped: ", paste(r$$test[r$$skipped], collapse = "; "))'

r-test: r-test-first r-test-rest

r-test-first: install
	$(call R_TEST_RUN,FALSE)

r-test-rest: install
	$(call R_TEST_RUN,TRUE)

# The package built under AddressSanitizer and UBSan from a copy of its
# sources, in .build/, and the R tests that call the .Call routines with
# bad and good arguments run against it. R itself is not built with the
# sanitizers, so their runtime is preloaded; R's own allocations are not
# freed at exit, so leaks are not reported.
SAN_SRC  := $(BUILD)/san-src
SAN_LIB  := $(CURDIR)/$(BUILD)/san-lib
SAN_ENV  := LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libubsan.so)" \
            ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
SAN_TESTS := test-native-arguments.R test-blocked.R test-weights.R \
             test-latent-interval.R

# The copy takes the sources alone, and the build does not wait for the
# package's install into .lib, which may be writing objects in src/ meanwhile.
r-sanitize: deps
	rm -rf $(SAN_SRC) && mkdir -p $(SAN_SRC)/src $(SAN_LIB)
	cp -R DESCRIPTION NAMESPACE R man configure cleanup $(SAN_SRC)/
	cp $(wildcard src/*.cpp src/*.h src/Makevars.in src/Makevars.win) $(SAN_SRC)/src/
	$(SAN_ENV) R_MAKEVARS_USER=$(CURDIR)/tools/sanitize.mk MAKEFLAGS=-j$(JOBS) \
	  $(R) CMD INSTALL --no-multiarch --library=$(SAN_LIB) $(SAN_SRC)
	$(SAN_ENV) NOT_CRAN=true R_LIBS="$(SAN_LIB):$(LIB)" $(RSCRIPT) -e 'for (f in strsplit("$(SAN_TESTS)", " ")[[1]]) testthat::test_file(file.path("tests/testthat", f), package = "vesk", load_package = "installed", reporter = "summary", stop_on_failure = TRUE)'

demo: install
	R_LIBS="$(LIB)" $(RSCRIPT) demo/quantiles.R

# Simulation-based calibration: SIZE=short (about 4 minutes on two quiet
# cores) or SIZE=long (eight times the replicates, about 30 minutes, before a
# release).
SIZE ?= short
validate: install
	R_LIBS="$(LIB)" $(RSCRIPT) validate/sbc.R $(SIZE)

# Negative control: the samplers are told a coefficient prior variance four
# times too small. sbc.R exits 1 when the check fails every sampler, 0 when
# it passes any, and 2 when the run breaks; only 1 is a success here. It
# runs half the short size's replicates: a fault that 250 detect, 500
# detect all the more, and the control costs half as long.
validate-control: install
	R_LIBS="$(LIB)" SBC_CONTROL=prior-variance SBC_REPLICATES=250 $(RSCRIPT) validate/sbc.R short; \
	status=$$?; \
	if [ $$status -eq 1 ]; then echo "validate-control: the check fails, as it must"; \
	else echo "validate-control: the check did not fail (status $$status)" >&2; exit 1; fi

# R CMD check --as-cran on the built tarball, in .build/. The manual is
# typeset without the inconsolata font, which Debian ships only in the
# large texlive-fonts-extra. The test suite is not run here: make test runs
# every test, none skipped, and under ASan/UBSan too (CI runs it first).
check:
	mkdir -p $(BUILD)
	cd $(BUILD) && rm -rf vesk_*.tar.gz vesk.Rcheck && $(R) CMD build $(CURDIR)
	cd $(BUILD) && _R_CHECK_CRAN_INCOMING_REMOTE_=false R_RD4PDF=times,hyper \
	  $(R) CMD check --as-cran --no-tests vesk_*.tar.gz
	@! grep -E "^Status: .*(ERROR|WARNING)" $(BUILD)/vesk.Rcheck/00check.log

clean:
	rm -rf $(BUILD) $(LIB) src/*.o src/*.so
