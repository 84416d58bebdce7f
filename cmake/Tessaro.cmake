# tessaro_library(<target> [SHARED] [DEPS ...]): a static library of every .cpp
# in the calling folder, with the repository root on the include path.
# SHARED is for the platform layers, which stand where the system's own
# libraries stand: one copy, and so one state, per process, shared by the
# program and every module it loads.
# tessaro_strict(<target>...): product code compiles without a warning. Only
# with GCC, whose warnings the tree is kept clean of; test code may warn.
function(tessaro_strict)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Werror>)
  endforeach()
endfunction()

function(tessaro_library target)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_SHARED)
    set(kind SHARED)
  else()
    set(kind STATIC)
  endif()
  if(sources)
    add_library(${target} ${kind} ${sources})
    tessaro_strict(${target})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Test programs and libraries build in unity batches: what a file costs is
# mostly the headers it reads (GoogleTest's and the code they expand to, the
# standard library's, our own), which a batch pays once. cmake/test_batches.py
# puts files of one target together only where no name would change its
# meaning (see there); the others build alone. tessaro_tests() records each
# test program's files, tessaro_test_batches() (run once every target is
# defined) groups them and every library's in one go. A file's edit
# reconfigures, so its batch is always the one its text allows. A library file
# with options of its own (the vector kernels' instruction sets, the
# sanitizer build's -O1 files) builds alone, and so do the files of the
# libraries that link Qt (see tessaro_library_batch_sources). -DTESSARO_UNITY_TESTS=OFF builds
# every test file alone, -DTESSARO_UNITY_LIBS=OFF every library file (a
# failing batch is then easier to read).
option(TESSARO_UNITY_TESTS "Build the test programs in unity batches" ON)
option(TESSARO_UNITY_LIBS "Build the libraries in unity batches" ON)
find_program(TESSARO_PYTHON NAMES python3)

# tessaro_all_targets(<var>): every target the tree's folders define, the
# folders taken breadth first.
function(tessaro_all_targets var)
  set(dirs ${PROJECT_SOURCE_DIR})
  set(targets)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND targets ${here})
  endwhile()
  set(${var} ${targets} PARENT_SCOPE)
endfunction()

# tessaro_library_batch_sources(<var>): the libraries of the tree with their
# files that may share a batch, as "<target> <file>" lines in <var>, and the
# targets in <var>_TARGETS.
function(tessaro_library_batch_sources var)
  set(list "")
  set(found)
  tessaro_all_targets(targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      continue()
    endif()
    # Not the libraries of the windows: their tests link recording GDI,
    # Direct2D and window calls of their own in place of the Qt backend's,
    # which works only while each file is an archive member of its own (a
    # batch pulls in its neighbours' calls of the backend too).
    tessaro_reaches_qt(${target} qt)
    if(qt)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(sourceDir ${target} SOURCE_DIR)
    set(kept)
    foreach(source ${sources})
      if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${sourceDir})
      get_source_file_property(options ${path} DIRECTORY ${sourceDir} COMPILE_OPTIONS)
      get_source_file_property(defs ${path} DIRECTORY ${sourceDir} COMPILE_DEFINITIONS)
      get_source_file_property(skip ${path} DIRECTORY ${sourceDir} SKIP_UNITY_BUILD_INCLUSION)
      if(options OR defs OR skip)
        continue()
      endif()
      list(APPEND kept ${path})
    endforeach()
    list(LENGTH kept count)
    if(count GREATER 1)
      foreach(path ${kept})
        string(APPEND list "${target} ${path}\n")
      endforeach()
      list(APPEND found ${target})
    endif()
  endforeach()
  set(${var} "${list}" PARENT_SCOPE)
  set(${var}_TARGETS ${found} PARENT_SCOPE)
endfunction()

function(tessaro_test_batches)
  if(NOT TESSARO_PYTHON)
    return()
  endif()
  set(list "")
  set(targets)
  if(TESSARO_UNITY_TESTS)
    get_property(targets GLOBAL PROPERTY TESSARO_BATCHED_TESTS)
    foreach(target ${targets})
      get_target_property(sources ${target} TESSARO_TEST_SOURCES)
      foreach(source ${sources})
        string(APPEND list "${target} ${source}\n")
      endforeach()
    endforeach()
  endif()
  if(TESSARO_UNITY_LIBS)
    tessaro_library_batch_sources(libraries)
    string(APPEND list "${libraries}")
    list(APPEND targets ${libraries_TARGETS})
  endif()
  if(NOT targets)
    return()
  endif()
  set(files)
  string(REGEX MATCHALL "[^\n]+" lines "${list}")
  foreach(line ${lines})
    string(REGEX REPLACE "^[^ ]+ " "" file "${line}")
    list(APPEND files ${file})
  endforeach()
  set(listFile ${PROJECT_BINARY_DIR}/CMakeFiles/tessaro_test_files.txt)
  file(WRITE ${listFile} "${list}")
  execute_process(COMMAND ${TESSARO_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/test_batches.py 8 ${listFile}
                  OUTPUT_VARIABLE batches RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cmake/test_batches.py failed")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files}
               ${PROJECT_SOURCE_DIR}/cmake/test_batches.py)
  string(REPLACE "\n" ";" batches "${batches}")
  foreach(entry ${batches})
    if(entry MATCHES "^([^ ]+) ([0-9]+) (.+)$")
      get_target_property(dir ${CMAKE_MATCH_1} SOURCE_DIR)
      set_source_files_properties(${CMAKE_MATCH_3} DIRECTORY ${dir} PROPERTIES
                                  UNITY_GROUP ${CMAKE_MATCH_1}_${CMAKE_MATCH_2})
    endif()
  endforeach()
  # GCC takes a batched file for a header, and so warns of every type of its
  # anonymous namespace that one of its lambdas or templates holds: those are
  # the batch's own all the same.
  foreach(target ${targets})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endforeach()
endfunction()

# tessaro_tests(<target> [DEPS ...]): one GoogleTest executable of every .cpp in
# the calling folder's tests/, registered test by test with CTest.
function(tessaro_tests target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  set_property(TARGET ${target} PROPERTY TESSARO_TEST_SOURCES ${sources})
  set_property(GLOBAL APPEND PROPERTY TESSARO_BATCHED_TESTS ${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  tessaro_sanitize_labels(${target} labels)
  if(labels)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS "${labels}")
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120)
  endif()
endfunction()

# The rooms meet downward: no target of an engine folder may link, directly or
# through another target, one of the windows and workspaces. Beside each
# other, a workspace or kit of workspaces_extra links only the kits there,
# never a workspace (only the host program links those). Run once every
# target is defined.
set(TESSARO_KIT_ROOMS workspaces_extra/box3d workspaces_extra/faultpanels workspaces_extra/faultscene
    workspaces_extra/zpoints workspaces_extra/package3d/surface)
set(TESSARO_PROGRAM_ROOMS workspaces_extra/host)
function(tessaro_check_rooms)
  set(lower_rooms base geometry engine engine_gen1 engine_inproc server)
  set(upper_rooms workspaces workspaces_extra ui app jobs project platform/ui)
  tessaro_all_targets(targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "LIBRARY$")
      continue()
    endif()
    get_target_property(source ${target} SOURCE_DIR)
    file(RELATIVE_PATH room ${PROJECT_SOURCE_DIR} ${source})
    string(REGEX MATCH "^[^/]+" top "${room}")
    set(workspace FALSE)
    if(top STREQUAL "workspaces_extra" AND NOT room IN_LIST TESSARO_PROGRAM_ROOMS)
      set(workspace TRUE)
    endif()
    if(NOT top IN_LIST lower_rooms AND NOT workspace)
      continue()
    endif()
    # Every target it reaches.
    tessaro_link_closure(${target} reached names)
    foreach(link ${reached})
      get_target_property(linkSource ${link} SOURCE_DIR)
      file(RELATIVE_PATH linkRoom ${PROJECT_SOURCE_DIR} ${linkSource})
      if(workspace)
        if(linkRoom MATCHES "^workspaces_extra/" AND NOT linkRoom STREQUAL room
           AND NOT linkRoom IN_LIST TESSARO_KIT_ROOMS)
          message(FATAL_ERROR "${target} (${room}) links ${link} (${linkRoom}): beside each other, the "
                              "workspaces and kits link only the kits (${TESSARO_KIT_ROOMS})")
        endif()
        continue()
      endif()
      foreach(upper ${upper_rooms})
        if(linkRoom STREQUAL upper OR linkRoom MATCHES "^${upper}/")
          message(FATAL_ERROR "${target} (${room}) links ${link} (${linkRoom}): an engine may not depend on "
                              "the windows or workspaces")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# tessaro_program_driver(<target> <source> [LIBS libraries...]): a program that
# starts the real program with its job-control server and computation module,
# as a scripted user (the end-to-end tests, the program benches); its pictures
# go to the build folder. LIBS: libraries of further programs built from the
# same libraries, linked ahead of the program's own so that what they use of
# it is found. Needs Qt6 Widgets and Test.
function(tessaro_program_driver target source)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${target} ${source})
  set_property(GLOBAL APPEND PROPERTY TESSARO_PROGRAM_DRIVERS ${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} tessaro_app_start Qt6::Widgets Qt6::Test GTest::gtest
                        GTest::gtest_main Threads::Threads)
  add_dependencies(${target} tessaro tessaro64 tessaro_regsvr)
  target_compile_definitions(${target} PRIVATE
    TESSARO_PICTURE_DIR="${CMAKE_BINARY_DIR}"
    TESSARO_PROGRAM_PATH="$<TARGET_FILE:tessaro>"
    TESSARO64_MODULE_PATH="$<TARGET_FILE:tessaro64>"
    TESSARO_REGSVR_PATH="$<TARGET_FILE:tessaro_regsvr>")
endfunction()

# tessaro_link_closure(<target> <targets_var> <names_var>): the targets of
# the tree <target> reaches through its links, breadth first (imported ones
# left out), and every name linked on the way, imported or not.
function(tessaro_link_closure target targets_var names_var)
  set(queue ${target})
  set(seen ${target})
  set(reached)
  set(names)
  while(queue)
    list(POP_FRONT queue current)
    get_target_property(type ${current} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    if(NOT links)
      continue()
    endif()
    foreach(link ${links})
      list(APPEND names ${link})
      if(NOT TARGET ${link} OR link IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${link})
      get_target_property(imported ${link} IMPORTED)
      if(NOT imported)
        list(APPEND queue ${link})
        list(APPEND reached ${link})
      endif()
    endforeach()
  endwhile()
  set(${targets_var} ${reached} PARENT_SCOPE)
  set(${names_var} ${names} PARENT_SCOPE)
endfunction()

# tessaro_reaches_qt(<target> <var>): whether <target> links Qt, directly or
# through another target of the tree.
function(tessaro_reaches_qt target var)
  tessaro_link_closure(${target} reached names)
  set(${var} FALSE PARENT_SCOPE)
  foreach(link ${names})
    if(link MATCHES "^Qt6?::")
      set(${var} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# The test programs read GoogleTest and the standard headers the test files
# use most from one precompiled header built once for all of them
# (tessaro_test_pch): parsing them was a third of what a test file cost. The
# programs that link Qt are built position-independent (Qt asks for it), so
# they share another one (tessaro_test_qt_pch) that holds Qt's widgets, GUI
# and core headers as well, which were half of what their files cost (QtTest
# stays out: its headers read each program's own test folder macros). A
# file with options of its own (the sanitizer build's -O1 files) reads the
# headers itself. -DTESSARO_TEST_PCH=OFF turns both off. Run once every
# program is defined.
option(TESSARO_TEST_PCH "Test programs share precompiled headers of GoogleTest, the standard library and Qt" ON)
set(TESSARO_TEST_PCH_HEADERS
    <gtest/gtest.h> <gmock/gmock.h> <algorithm> <array> <atomic> <chrono> <climits> <cmath> <cstdint> <cstdio>
    <cstdlib> <cstring> <filesystem> <fstream> <functional> <limits> <map> <memory> <numeric> <random> <set>
    <sstream> <string> <thread> <tuple> <vector>)
function(tessaro_test_pch)
  get_property(targets GLOBAL PROPERTY TESSARO_BATCHED_TESTS)
  get_property(drivers GLOBAL PROPERTY TESSARO_PROGRAM_DRIVERS)
  if(NOT TESSARO_TEST_PCH OR NOT targets)
    return()
  endif()
  add_executable(tessaro_test_pch ${PROJECT_SOURCE_DIR}/cmake/TestPch.cpp)
  target_link_libraries(tessaro_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_precompile_headers(tessaro_test_pch PRIVATE ${TESSARO_TEST_PCH_HEADERS})
  set(qtHolder)
  foreach(target ${targets} ${drivers})
    tessaro_reaches_qt(${target} qt)
    if(qt)
      if(NOT qtHolder)
        set(qtHolder tessaro_test_qt_pch)
        find_package(Qt6 REQUIRED COMPONENTS Widgets)
        add_executable(${qtHolder} ${PROJECT_SOURCE_DIR}/cmake/TestPch.cpp)
        target_link_libraries(${qtHolder} PRIVATE Qt6::Widgets GTest::gtest GTest::gmock GTest::gtest_main
                              Threads::Threads)
        target_precompile_headers(${qtHolder} PRIVATE ${TESSARO_TEST_PCH_HEADERS} <QtWidgets/QtWidgets>)
      endif()
      target_precompile_headers(${target} REUSE_FROM ${qtHolder})
    else()
      target_precompile_headers(${target} REUSE_FROM tessaro_test_pch)
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source ${sources})
      get_source_file_property(options ${source} DIRECTORY ${dir} COMPILE_OPTIONS)
      if(options)
        set_source_files_properties(${source} DIRECTORY ${dir} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()
