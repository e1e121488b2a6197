# Fails when the pages' package names another version than the project: the version lives
# in the top CMakeLists.txt, and the C++ code takes it from there when it is built.
# cmake -DVERSION=<project version> -DPACKAGE=<pages/package.json> -P version_agrees.cmake
file(READ "${PACKAGE}" package)
string(JSON package_version GET "${package}" version)
if(NOT package_version STREQUAL VERSION)
  message(FATAL_ERROR "${PACKAGE} says version ${package_version}; the project (CMakeLists.txt) "
    "says ${VERSION}")
endif()
