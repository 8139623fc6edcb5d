# Fuzz targets: one libFuzzer executable per formats/fuzz/*Fuzz.cpp, linked to
# folionix_formats. Needs clang (libFuzzer); scripts/fuzz.sh configures and
# runs them. Everything is instrumented for coverage and built with the
# address and undefined-behaviour sanitizers, so a finding stops the run.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "FOLIONIX_FUZZ needs clang (libFuzzer); no fuzz targets are built with ${CMAKE_CXX_COMPILER_ID}")
    return()
endif()

# clang 14 cannot emit coroutines with both coverage and the indirect-call
# type check ("Cannot represent a difference across sections"), so that
# one check of the undefined-behaviour set is left out.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

file(GLOB folionix_fuzz_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/formats/fuzz/*Fuzz.cpp")
add_custom_target(folionix_fuzz)
foreach(source ${folionix_fuzz_sources})
    get_filename_component(target ${source} NAME_WE)
    add_executable(${target} ${source})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${target} PRIVATE folionix_formats)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
    add_dependencies(folionix_fuzz ${target})
endforeach()
