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

# Test programs build in unity batches: what a test file costs is mostly the
# GoogleTest headers and the code they expand to, which a batch pays once.
# cmake/test_batches.py puts files together only where no name would change
# its meaning (see there); the others build alone. tessaro_tests() records
# each program's files, tessaro_test_batches() (run once every program is
# defined) groups them in one go. A test file's edit reconfigures, so its
# batch is always the one its text allows. -DTESSARO_UNITY_TESTS=OFF builds
# every test file alone (a failing batch is then easier to read).
option(TESSARO_UNITY_TESTS "Build the test programs in unity batches" ON)
find_program(TESSARO_PYTHON NAMES python3)
function(tessaro_test_batches)
  get_property(targets GLOBAL PROPERTY TESSARO_BATCHED_TESTS)
  if(NOT TESSARO_UNITY_TESTS OR NOT TESSARO_PYTHON OR NOT targets)
    return()
  endif()
  set(list "")
  set(files)
  foreach(target ${targets})
    get_target_property(sources ${target} TESSARO_TEST_SOURCES)
    foreach(source ${sources})
      string(APPEND list "${target} ${source}\n")
    endforeach()
    list(APPEND files ${sources})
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
  foreach(target ${targets})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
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
  set(dirs ${PROJECT_SOURCE_DIR})
  set(targets)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND targets ${here})
  endwhile()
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
    # Every target it reaches, breadth first.
    set(queue ${target})
    set(seen ${target})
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
        if(NOT TARGET ${link} OR link IN_LIST seen)
          continue()
        endif()
        get_target_property(imported ${link} IMPORTED)
        if(imported)
          continue()
        endif()
        list(APPEND seen ${link})
        list(APPEND queue ${link})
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
    endwhile()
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
