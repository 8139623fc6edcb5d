# Converts the starter book of the app package once, at build time, with the
# host itself, and keeps its package (less the card file, which the first run
# writes) as PACKAGE_DIR/PreparedPackages/KEY; the first run copies it and
# puts its own time loaded into the manifest. Run by the build with cmake -P:
# HOST, PACKAGE_DIR and WORK_DIR are given.
set(prepared "${PACKAGE_DIR}/PreparedPackages")
# An earlier preparation would be copied instead of converted.
file(REMOVE_RECURSE "${prepared}" "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(ENV{FOLIONIX_PACKAGE_DIR} "${PACKAGE_DIR}")
# The first load of a fresh library imports the starter book.
execute_process(COMMAND "${HOST}" list --data "${WORK_DIR}/data" RESULT_VARIABLE failed OUTPUT_VARIABLE listing)
if(failed OR NOT listing MATCHES "^([0-9a-f]+)\t")
    message(FATAL_ERROR "The starter book did not import: ${failed} ${listing}")
endif()
set(key "${CMAKE_MATCH_1}")
file(MAKE_DIRECTORY "${prepared}")
file(COPY "${WORK_DIR}/data/library/${key}" DESTINATION "${prepared}" PATTERN "BookMetadata.json" EXCLUDE)
file(REMOVE_RECURSE "${WORK_DIR}")
