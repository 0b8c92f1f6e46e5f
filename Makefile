# make demo : installs what is missing, builds and installs the package, runs the demo
# make test : installs what is missing, builds, runs every test and R CMD check
R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/.build/lib
export R_LIBS := $(LIB):$(R_LIBS)
export NOT_CRAN := true

SOURCES := $(wildcard src/*.cpp src/*.h) DESCRIPTION NAMESPACE $(wildcard R/*.R)
comma := ,
CORE_SOURCES := $(filter-out src/forecasting_ga.cpp src/tavelo_%.cpp src/registration.cpp,$(wildcard src/*.cpp))

.PHONY: deps install demo docs check-docs check-sources test test-r test-cpp test-tools check \
  sanitize valgrind gctorture clean

# R packages for the build, the tests, the help pages and the vignette;
# pandoc, which rmarkdown needs to build the vignette, and qpdf, which
# R CMD check --as-cran needs once a package has one.
deps:
	bash tools/install-deps.sh Rcpp globals minqa nloptr testthat withr cli mirai parallelly roxygen2 knitr rmarkdown
	@command -v pandoc >/dev/null || bash tools/install-system-packages.sh pandoc
	@command -v qpdf >/dev/null || bash tools/install-system-packages.sh qpdf

.build/installed: $(SOURCES) | deps
	mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --no-multiarch -l $(LIB) . > .build/install.log 2>&1 || (cat .build/install.log; exit 1)
	touch $@

install: .build/installed

demo: install
	$(RSCRIPT) tools/demo.R

# Help pages and NAMESPACE from the roxygen comments, the README's quick
# start from its code.
docs: install
	$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'
	$(RSCRIPT) tools/readme.R

# Fails when regenerating the help pages, NAMESPACE or the README's quick
# start would change them.
check-docs: install
	$(RSCRIPT) tools/check-docs.R
	$(RSCRIPT) tools/readme.R --check

check-sources:
	bash tools/check-sources.sh

test-r: install
	$(RSCRIPT) tools/run-tests.R

# The C++ tests: a program that embeds R and links the library's classes.
# $(1) holds extra compiler flags, $(2) the program to build.
CXX_TESTS = $$($(R) CMD config CXX) -std=gnu++14 -g -O1 $(1) $$($(R) CMD config --cppflags) \
  -I"$$($(RSCRIPT) -e 'cat(system.file("include", package = "Rcpp"))')" \
  tests/cpp/core_tests.cpp $(CORE_SOURCES) $$($(R) CMD config --ldflags) -o $(2)

tests/cpp/core_tests: tests/cpp/core_tests.cpp $(CORE_SOURCES) $(wildcard src/*.h) | deps
	$(call CXX_TESTS,,$@)

test-cpp: tests/cpp/core_tests
	R_HOME=$$($(R) RHOME) ./tests/cpp/core_tests

# R CMD check and the sanitizers run the suite as CRAN would (NOT_CRAN
# false): the tests that start daemons, clusters or child processes, which
# test-r runs in full, are skipped there; they exercise the R layer and the
# processes, not the native code those two stages are for.
# With RELEASE=1 (make check RELEASE=1) the check is the one before a
# release: it fails while DESCRIPTION names the placeholder maintainer.
# The library is stripped of its debug information (_R_SHLIB_STRIP_ with
# strip --strip-debug, which keeps the symbols the check reads), as a
# release build installs it.
check: deps
	@if [ -n "$(RELEASE)" ] && grep -q "example\.org" DESCRIPTION; then \
	  echo "DESCRIPTION names the placeholder maintainer (an example.org address): a release needs the maintainer's own name and address in Authors@R (see CONTRIBUTING.md)"; \
	  exit 1; fi
	rm -rf .build/check && mkdir -p .build/check
	cd .build/check && $(R) CMD build $(CURDIR) > build.log 2>&1 || (cat build.log; exit 1)
	cd .build/check && NOT_CRAN=false _R_SHLIB_STRIP_=true R_STRIP_SHARED_LIB="strip --strip-debug" _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=0 $(R) CMD check --as-cran --no-manual tavelo_*.tar.gz > check.log 2>&1; \
	  status=$$?; cat check.log; \
	  if [ $$status -ne 0 ] || grep -q -E "^Status: .*(ERROR|WARNING)" check.log; then exit 1; fi

# The whole suite and the C++ tests against a build with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails the run.
ASAN_LIB := $(CURDIR)/.build/asan-lib
SANITIZER_ENV := LD_PRELOAD=$$(gcc -print-file-name=libasan.so) \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=23 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan-suppressions.txt \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The sanitizer build compiles a copy of the sources, so that its object
# files never meet those of the other builds (make test runs it beside them).
ASAN_SRC := $(CURDIR)/.build/asan-src
sanitize: deps
	@test -f "$$(gcc -print-file-name=libasan.so)" || bash tools/install-system-packages.sh libasan8
	rm -rf $(ASAN_SRC) && mkdir -p $(ASAN_LIB) $(ASAN_SRC)
	tar --exclude=./.build --exclude=./.git --exclude='./src/*.o' --exclude='./src/*.so' -cf - . | tar -xf - -C $(ASAN_SRC)
	R_MAKEVARS_USER=$(CURDIR)/tools/sanitizers.mk $(R) CMD INSTALL --preclean --no-test-load \
	  --no-multiarch -l $(ASAN_LIB) $(ASAN_SRC) > .build/asan-install.log 2>&1 || (cat .build/asan-install.log; exit 1)
	$(SANITIZER_ENV) NOT_CRAN=false R_LIBS=$(ASAN_LIB) $(RSCRIPT) tools/run-tests.R
	$(call CXX_TESTS,-fsanitize=address$(comma)undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer,.build/core_tests_asan)
	$(SANITIZER_ENV) R_HOME=$$($(R) RHOME) ./.build/core_tests_asan

# The native-code tests under valgrind memcheck: no invalid access and no
# definitely or indirectly lost block.
valgrind: install
	@command -v valgrind >/dev/null || bash tools/install-system-packages.sh valgrind
	$(R) -d "valgrind --leak-check=full --errors-for-leak-kinds=definite,indirect \
	  --error-exitcode=23 --quiet --suppressions=$(CURDIR)/tools/valgrind.supp" --vanilla -f tools/valgrind-tests.R > .build/valgrind.log 2>&1; \
	  status=$$?; tail -n 40 .build/valgrind.log; exit $$status

# Every path of the interface with a garbage collection every 31, then every
# 5 allocations: an unprotected R object in the native code is collected at
# once, and R aborts.
gctorture: install
	$(RSCRIPT) tools/gctorture.R 31
	$(RSCRIPT) tools/gctorture.R 5

# R CMD check, the sanitizers, valgrind and the torture each take minutes and share
# nothing but the installed package, so they run side by side, each one's
# output printed whole when all have ended; the suite itself runs first and
# alone, since some of its tests time processes and daemons.
test: check-sources check-docs test-r test-cpp test-tools
	bash tools/side-by-side.sh check sanitize valgrind gctorture

# The system tools of the sanitizer and valgrind stages, installed before
# those run side by side (two package installs at once would collide).
test-tools:
	@test -f "$$(gcc -print-file-name=libasan.so)" || bash tools/install-system-packages.sh libasan8
	@command -v valgrind >/dev/null || bash tools/install-system-packages.sh valgrind

clean:
	rm -rf .build tests/cpp/core_tests src/*.o src/*.so
