# Compiler flags for the AddressSanitizer and UndefinedBehaviorSanitizer build
# of the package, given to R CMD INSTALL through R_MAKEVARS_USER.
SAN = -g -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
CFLAGS = $(SAN)
CXXFLAGS = $(SAN)
CXX11FLAGS = $(SAN)
CXX14FLAGS = $(SAN)
CXX17FLAGS = $(SAN)
LDFLAGS = -fsanitize=address,undefined
