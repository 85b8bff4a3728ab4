# Compiler flags for the build of the package that `make test` checks under
# AddressSanitizer and UBSan (see the Makefile's r-sanitize target). Read by
# R CMD INSTALL through R_MAKEVARS_USER; floating-point contraction stays
# off as in every build.
CXX17FLAGS = -O1 -g -fno-omit-frame-pointer -ffp-contract=off \
             -fsanitize=address,undefined -fno-sanitize-recover=undefined
SHLIB_CXX17LDFLAGS = -shared -fsanitize=address,undefined
