# Copies ASSETS_DIR into PACKAGE_DIR afresh, leaving out every "src" tree
# (the sources of packed books); run by the build with cmake -P.
file(REMOVE_RECURSE "${PACKAGE_DIR}")
file(MAKE_DIRECTORY "${PACKAGE_DIR}")
file(GLOB_RECURSE files RELATIVE "${ASSETS_DIR}" "${ASSETS_DIR}/*")
foreach(file ${files})
    if(file MATCHES "(^|/)src/")
        continue()
    endif()
    get_filename_component(folder "${PACKAGE_DIR}/${file}" DIRECTORY)
    file(COPY "${ASSETS_DIR}/${file}" DESTINATION "${folder}")
endforeach()
