# The version lives in project() alone. Everything else takes it from here:
# the programs' --version through a generated header, the AppStream metainfo
# through configure_file. debian/changelog cannot be generated (dpkg reads it
# before any build), so the configure step refuses a changelog that names
# another version, rather than let a package and its programs disagree.
set(ONDARO_VERSION ${PROJECT_VERSION})

set(ONDARO_CHANGELOG ${PROJECT_SOURCE_DIR}/debian/changelog)
if(EXISTS ${ONDARO_CHANGELOG})
    file(STRINGS ${ONDARO_CHANGELOG} ONDARO_CHANGELOG_TOP LIMIT_COUNT 1)
    # "ondaro (1.2.0) ..." or "ondaro (1.2.0-1) ...": the upstream part counts.
    if(NOT ONDARO_CHANGELOG_TOP MATCHES "^[a-z0-9.+-]+ \\(([0-9][0-9A-Za-z.+~]*)(-[0-9A-Za-z.+~]+)?\\)")
        message(FATAL_ERROR
            "reading the version from ${ONDARO_CHANGELOG}: its first line "
            "'${ONDARO_CHANGELOG_TOP}' names no version; fix that line")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL ONDARO_VERSION)
        message(FATAL_ERROR
            "the version in CMakeLists.txt (${ONDARO_VERSION}) and the one in "
            "${ONDARO_CHANGELOG} (${CMAKE_MATCH_1}) differ: give both the same version")
    endif()
endif()

set(ONDARO_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${ONDARO_GENERATED_DIR}/ondaro/Version.h @ONLY)
add_library(ondaro_version INTERFACE)
target_include_directories(ondaro_version INTERFACE ${ONDARO_GENERATED_DIR})
