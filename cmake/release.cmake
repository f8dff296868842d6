# The release that this tree is: its version is project()'s, and its date that of its entry in
# the Debian changelog (which also becomes SOURCE_DATE_EPOCH), whose version must be the same.
# Both go into the manual page, made here as BUILD/doc/wakeup.1. scripts/release makes a new
# release's changes to both files, and to the Python package's.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} heading LIMIT_COUNT 1)
if(NOT heading MATCHES "^wakeup \\(([0-9.]+)-[^)]+\\)")
  message(FATAL_ERROR "packaging/debian/changelog does not begin with an entry of wakeup")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog is at version ${CMAKE_MATCH_1}, "
                      "CMakeLists.txt at ${PROJECT_VERSION}: scripts/release makes them agree")
endif()

# The Python package's version, which its own build (pybuild's) reads there, is the same.
set(pyproject ${PROJECT_SOURCE_DIR}/python/pyproject.toml)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pyproject})
file(STRINGS ${pyproject} python_version REGEX "^version = " LIMIT_COUNT 1)
if(NOT python_version STREQUAL "version = \"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "python/pyproject.toml has ${python_version}, "
                      "CMakeLists.txt ${PROJECT_VERSION}: scripts/release makes them agree")
endif()

# The first entry's date, as Debian writes it: " -- NAME <MAIL>  Tue, 22 Dec 2026 12:00:00 +0000".
file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(month_names January February March April May June July August September October November
                December)
if(NOT trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9]+) ")
  message(FATAL_ERROR "packaging/debian/changelog: no date in its first entry's last line")
endif()
math(EXPR day "${CMAKE_MATCH_1}")
list(FIND months ${CMAKE_MATCH_2} month)
list(GET month_names ${month} month_name)
set(WAKEUP_RELEASE_DATE "${month_name} ${day}, ${CMAKE_MATCH_3}")

set(WAKEUP_MANUAL ${PROJECT_BINARY_DIR}/doc/wakeup.1)
configure_file(${PROJECT_SOURCE_DIR}/doc/wakeup.1.in ${WAKEUP_MANUAL} @ONLY)
