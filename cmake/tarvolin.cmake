# Include graph. A folder's code may include its own folder and the folders of
# the libraries it links, directly or through them; its tests and fuzz targets
# may include also what their TEST_DEPS link, and tests/. The link order (none links a later
# library) keeps the graph free of cycles. Each folder and kind gets an include
# folder in the build tree holding links to exactly those source folders, given
# to its targets instead of the project root, so a crossing #include does not
# compile; include-graph.txt names the same graph for scripts/check-includes,
# which also reads the headers no build compiles.
set_property(GLOBAL PROPERTY TARVOLIN_LAYERS "")

# tarvolin_layer([TESTS] [TARGETS target...] [DEPS target...]): the targets of
# the current folder's code (or tests) and what that code links.
function(tarvolin_layer)
  cmake_parse_arguments(ARG "TESTS" "" "TARGETS;DEPS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(kind code)
  if(ARG_TESTS)
    set(kind tests)
  endif()
  get_property(layers GLOBAL PROPERTY TARVOLIN_LAYERS)
  if(NOT folder IN_LIST layers)
    set_property(GLOBAL APPEND PROPERTY TARVOLIN_LAYERS ${folder})
  endif()
  set_property(GLOBAL APPEND PROPERTY TARVOLIN_LAYER_${folder}_${kind}_TARGETS ${ARG_TARGETS})
  set_property(GLOBAL APPEND PROPERTY TARVOLIN_LAYER_${folder}_${kind}_DEPS ${ARG_DEPS})
  if(NOT ARG_TESTS)
    foreach(t ${ARG_TARGETS})
      set_property(GLOBAL PROPERTY TARVOLIN_FOLDER_OF_${t} ${folder})
    endforeach()
  endif()
endfunction()

# The folders a folder's DEPS reach, the folder itself first.
function(_tarvolin_reach out folder deps)
  set(reach ${folder})
  foreach(dep ${deps})
    get_property(dep_folder GLOBAL PROPERTY TARVOLIN_FOLDER_OF_${dep})
    if(dep_folder AND NOT dep_folder STREQUAL folder)
      get_property(dep_reach GLOBAL PROPERTY TARVOLIN_REACH_${dep_folder}_code)
      if(NOT dep_reach)
        message(FATAL_ERROR "${folder} links ${dep} of ${dep_folder}, which comes later in the link order")
      endif()
      list(APPEND reach ${dep_reach})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set(${out} ${reach} PARENT_SCOPE)
endfunction()

# Called once every folder is added: makes the include folders, gives them to
# the targets and writes the graph.
function(tarvolin_layers)
  get_property(layers GLOBAL PROPERTY TARVOLIN_LAYERS)
  foreach(kind code tests)
    foreach(folder ${layers})
      get_property(deps GLOBAL PROPERTY TARVOLIN_LAYER_${folder}_${kind}_DEPS)
      _tarvolin_reach(reach ${folder} "${deps}")
      if(kind STREQUAL "tests")
        # Every folder's tests see tests/ for its header-only helpers, even
        # where they do not link its fixtures.
        get_property(code_reach GLOBAL PROPERTY TARVOLIN_REACH_${folder}_code)
        list(APPEND reach ${code_reach} tests)
        list(REMOVE_DUPLICATES reach)
      endif()
      set_property(GLOBAL PROPERTY TARVOLIN_REACH_${folder}_${kind} ${reach})
    endforeach()
  endforeach()
  # cmake/ holds the mains of test programs and fuzz targets, linked into every
  # folder's tests; all of those reach net.
  get_property(net_reach GLOBAL PROPERTY TARVOLIN_REACH_net_code)
  set(graph "# Written by CMake from the libraries' links; read by scripts/check-includes.\n")
  string(APPEND graph "cmake code: ${net_reach}\n")
  foreach(folder ${layers})
    foreach(kind code tests)
      get_property(reach GLOBAL PROPERTY TARVOLIN_REACH_${folder}_${kind})
      list(SORT reach)
      string(REPLACE ";" " " line "${reach}")
      string(APPEND graph "${folder} ${kind}: ${line}\n")
      set(dir ${PROJECT_BINARY_DIR}/include/${folder}/${kind})
      # Links of an earlier configuration go first: a dependency dropped
      # since must not stay visible. REMOVE takes the link, not its target.
      file(GLOB old LIST_DIRECTORIES true ${dir}/*)
      foreach(link ${old})
        file(REMOVE ${link})
      endforeach()
      file(MAKE_DIRECTORY ${dir})
      foreach(seen ${reach})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${seen} ${dir}/${seen} SYMBOLIC)
      endforeach()
      get_property(targets GLOBAL PROPERTY TARVOLIN_LAYER_${folder}_${kind}_TARGETS)
      foreach(t ${targets})
        if(TARGET ${t})
          target_include_directories(${t} PRIVATE ${dir})
        endif()
      endforeach()
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/include-graph.txt CONTENT "${graph}")

  if(NOT BUILD_TESTING)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME include_graph COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-includes
                                      ${PROJECT_BINARY_DIR}/include-graph.txt ${PROJECT_SOURCE_DIR})
  add_test(NAME include_graph_checker COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-includes --self-test)
  add_test(NAME import_graph COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-imports
                                     ${PROJECT_SOURCE_DIR}/app/src)
  add_test(NAME import_graph_checker COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-imports --self-test)
  set_tests_properties(include_graph include_graph_checker import_graph import_graph_checker PROPERTIES LABELS unit)
endfunction()

# One library per folder: every .cpp but tests, fuzz targets and main.cpp.
# Unit tests (*_test.cpp) of the folder form one executable labelled "unit".
set(TARVOLIN_UNIT_TESTS "" CACHE INTERNAL "")

function(tarvolin_folder)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  list(REMOVE_ITEM sources ${tests} ${fuzzers} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  if(sources)
    add_library(${ARG_NAME} STATIC ${sources})
    if(TARVOLIN_UNITY)
      set_target_properties(${ARG_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    endif()
  else()
    add_library(${ARG_NAME} INTERFACE)
  endif()
  get_target_property(kind ${ARG_NAME} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  else()
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  endif()
  tarvolin_layer(TARGETS ${ARG_NAME} DEPS ${ARG_DEPS})
  # Every test program links tarvolin_net for the shared test main.
  tarvolin_layer(TESTS DEPS ${ARG_TEST_DEPS} tarvolin_net)
  if(tests AND BUILD_TESTING)
    set(exe ${ARG_NAME}_tests)
    add_executable(${exe} ${tests} ${PROJECT_SOURCE_DIR}/cmake/test_main.cpp)
    target_link_libraries(${exe} PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock tarvolin_net)
    target_compile_definitions(${exe} PRIVATE TARVOLIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                              TARVOLIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
    tarvolin_layer(TESTS TARGETS ${exe})
    # The folder's test files compile in batches like its library. Inside
    # namespace tarvolin, `testing::` names our own test helpers once any header
    # of tarvolin::testing came before, so GoogleTest is always `::testing::`.
    # Every file of a batch sees that namespace from its first line, so a file
    # that forgets fails at once, not when another file joins its batch.
    if(TARVOLIN_UNITY)
      set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16
                                              UNITY_BUILD_CODE_BEFORE_INCLUDE "namespace tarvolin::testing {}")
    endif()
    gtest_discover_tests(${exe} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
    set(TARVOLIN_UNIT_TESTS ${TARVOLIN_UNIT_TESTS} ${exe} CACHE INTERNAL "")
  endif()
  # Fuzz targets build as ordinary programs that run their corpus folder
  # (NAME_corpus/ beside the source) once as a test. In the fuzzing build they
  # are libFuzzer programs, gathered in fuzz/ for scripts/fuzz, and no test.
  if(NOT BUILD_TESTING AND NOT TARVOLIN_FUZZ)
    set(fuzzers "")
  endif()
  foreach(fz ${fuzzers})
    get_filename_component(base ${fz} NAME_WE)
    add_executable(${base} ${fz})
    tarvolin_layer(TESTS TARGETS ${base})
    if(TARVOLIN_FUZZ)
      target_link_libraries(${base} PRIVATE ${ARG_NAME})
      target_link_options(${base} PRIVATE -fsanitize=fuzzer)
      set_target_properties(${base} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
      continue()
    endif()
    target_link_libraries(${base} PRIVATE ${ARG_NAME} tarvolin_fuzz_main)
    add_test(NAME ${base}_corpus COMMAND ${base} ${CMAKE_CURRENT_SOURCE_DIR}/${base}_corpus)
    set_tests_properties(${base}_corpus PROPERTIES LABELS unit)
    set(TARVOLIN_UNIT_TESTS ${TARVOLIN_UNIT_TESTS} ${base} CACHE INTERNAL "")
  endforeach()
endfunction()
