# Cross builds take GoogleTest from Debian's source package (googletest, /usr/src/googletest) and
# compile it for the target inside the build: find_package(GTest) finds the config file beside this one.
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE PATH "GoogleTest built from source for the target")
