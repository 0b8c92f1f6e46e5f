# make demo : installs what is missing, builds and installs the package, runs the demo
# make test : installs what is missing, builds, runs every test and R CMD check
R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/build/lib
export R_LIBS := $(LIB):$(R_LIBS)
export NOT_CRAN := true

SOURCES := $(wildcard src/*.cpp src/*.h) DESCRIPTION NAMESPACE $(wildcard R/*.R)
CORE_SOURCES := $(filter-out src/forecasting_ga.cpp src/tavelo_forecasting_ga.cpp,$(wildcard src/*.cpp))

.PHONY: deps install demo test test-r test-cpp check clean

deps:
	bash tools/install-deps.sh Rcpp testthat

build/installed: $(SOURCES) | deps
	mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --no-multiarch -l $(LIB) . > build/install.log 2>&1 || (cat build/install.log; exit 1)
	touch $@

install: build/installed

demo: install
	$(RSCRIPT) tools/demo.R

test-r: install
	$(RSCRIPT) tools/run-tests.R

tests/cpp/core_tests: tests/cpp/core_tests.cpp $(CORE_SOURCES) $(wildcard src/*.h) | deps
	g++ -std=gnu++14 -O1 -g $$($(R) CMD config --cppflags) \
	  -I"$$($(RSCRIPT) -e 'cat(system.file("include", package = "Rcpp"))')" \
	  tests/cpp/core_tests.cpp $(CORE_SOURCES) $$($(R) CMD config --ldflags) -o $@

test-cpp: tests/cpp/core_tests
	R_HOME=$$($(R) RHOME) ./tests/cpp/core_tests

check: deps
	rm -rf build/check && mkdir -p build/check
	cd build/check && $(R) CMD build --no-build-vignettes $(CURDIR) > build.log 2>&1 || (cat build.log; exit 1)
	cd build/check && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --no-manual tavelo_*.tar.gz > check.log 2>&1; \
	  status=$$?; cat check.log; \
	  if [ $$status -ne 0 ] || grep -q -E "^Status: .*(ERROR|WARNING)" check.log; then exit 1; fi

test: test-r test-cpp check

clean:
	rm -rf build tests/cpp/core_tests src/*.o src/*.so
