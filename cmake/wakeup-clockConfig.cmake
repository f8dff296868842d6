# The minute clock under the name of its pkg-config file, for takers that look for it so:
#   find_package(wakeup-clock 1.0 CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE wakeup::clock)
# It is the package wakeup, beside this folder.
include(${CMAKE_CURRENT_LIST_DIR}/../wakeup/wakeupConfig.cmake)
