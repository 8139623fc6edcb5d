# One static library per subsystem folder; sources are every .cpp of the folder
# tree, so adding a file needs no edit here.
function(folionix_library name dir)
    cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
    foreach(excluded ${ARG_EXCLUDE})
        list(FILTER sources EXCLUDE REGEX "^${excluded}/")
    endforeach()
    if(NOT sources)
        return()
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# One test program per subsystem, from the mirrored folder under tests/.
function(folionix_tests name dir)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE folionix_test_support ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "FOLIONIX_CORPUS=${PROJECT_SOURCE_DIR}/../shared/corpus;FOLIONIX_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
endfunction()

# The soname of the library `name` (as in -lname) among the full paths a
# pkg-config module links: the file a program opens at run time to get the
# library those headers declare.
function(folionix_soname variable libraries name)
    foreach(library ${libraries})
        get_filename_component(file "${library}" NAME)
        if(file MATCHES "^lib${name}\\.so")
            execute_process(COMMAND "${CMAKE_READELF}" -d "${library}" OUTPUT_VARIABLE dynamic
                            RESULT_VARIABLE failed)
            if(NOT failed AND dynamic MATCHES "Library soname: \\[([^]]+)\\]")
                set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
                return()
            endif()
        endif()
    endforeach()
    message(FATAL_ERROR "No soname found for lib${name} among ${libraries}")
endfunction()

# A module of the engine: a shared object the engine opens with dlopen the
# first time a feature needs it (platform/SharedLibrary.h), so that the
# libraries it links are not loaded at every start. It links no engine
# library (no engine state exists twice in the process) and exports only its
# entry point; the executables find it at the absolute path `path_variable`
# is set to (or beside themselves). Built with the compile options of its
# tree, sanitisers included.
function(folionix_module name path_variable)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} MODULE ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    # A symbol the module would need from the engine is an error here, not a
    # failed dlopen later. Clang's sanitiser runtimes are the executable's,
    # so a sanitised module of clang's leaves their symbols undefined.
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_link_options(${name} PRIVATE LINKER:--no-undefined)
    endif()
    set(${path_variable} "$<TARGET_FILE:${name}>" PARENT_SCOPE)
endfunction()
