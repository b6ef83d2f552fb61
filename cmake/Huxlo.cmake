# huxlo_library(NAME DIR [DEPS ...]): a static library of every .cpp below DIR (recursively).
# Files are globbed so that adding a class needs no build edit; CONFIGURE_DEPENDS re-globs on build.
set(HUXLO_WARNINGS -Wall -Wextra -Wno-unused-parameter)

function(huxlo_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  if(NOT sources)
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// ${name} has no sources yet.\n")
    set(sources "${stub}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
  target_compile_options(${name} PRIVATE ${HUXLO_WARNINGS})
  target_compile_definitions(${name} PUBLIC
    HUXLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    HUXLO_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/Resources")
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# huxlo_test(NAME DIR DEPS ...): one GoogleTest executable of every .cpp in DIR, registered with ctest.
# LABELS marks suites (for example "outside-input") so they can be picked with ctest -L.
function(huxlo_test name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${HUXLO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} HuxloTestSupport GTest::gtest GTest::gmock)
  # Screen tests write their pictures to <build>/screens.
  target_compile_definitions(${name} PRIVATE HUXLO_SCREENS_DIR="${CMAKE_BINARY_DIR}/screens"
                                              HUXLO_BUILD_DIR="${PROJECT_BINARY_DIR}")
  set(props TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if("outside-input" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY HUXLO_OUTSIDE_INPUT_TESTS ${name})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()
