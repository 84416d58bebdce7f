# The sanitizer set: the test programs of the rooms that hold the engines and
# the computation server, with the COM runtime they run on. Not jobs/: its one
# test program is mostly the dialogs' and links the window framework and the
# Qt backend, a fifth more to build here for the job code it reaches.
# scripts/sanitize.sh builds them with AddressSanitizer and UBSan in a build
# of their own (TESSARO_ASAN=ON) and runs them; that build takes the target
# tessaro_sanitize_tests (every program of the set) and the tests labelled
# "sanitize" (every test of the set), so a new test program in one of these
# rooms joins the set by itself.
set(TESSARO_SANITIZE_ROOMS base geometry engine engine_gen1 engine_inproc server platform/com)
add_custom_target(tessaro_sanitize_tests)

# tessaro_sanitize_labels(<target> <var>): sets <var> to "sanitize" when the
# calling folder is in one of the rooms of the set (and adds <target> to
# tessaro_sanitize_tests), else to nothing.
function(tessaro_sanitize_labels target var)
  file(RELATIVE_PATH room ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(labels)
  foreach(r ${TESSARO_SANITIZE_ROOMS})
    if(room STREQUAL r OR room MATCHES "^${r}/")
      set(labels sanitize)
      add_dependencies(tessaro_sanitize_tests ${target})
      break()
    endif()
  endforeach()
  set(${var} ${labels} PARENT_SCOPE)
endfunction()

# tessaro_sanitize_optimised(<file>...): under the sanitizers, the given files
# of the calling folder are built at -O1 (instrumented all the same). They are
# the inner loops the slowest tests of the set spend nearly all their time in
# at -O0 (the exact big-integer arithmetic, the dense tiles of the direct 3D
# solver, the dense reference factorisations the solver tests compare
# against): -O1 runs them several times faster and inlines the accessors that
# dominate unoptimised builds. Such a file builds outside the unity batches,
# so that its option stays its own. A file keeps the options it has.
function(tessaro_sanitize_optimised)
  if(NOT TESSARO_ASAN)
    return()
  endif()
  foreach(file ${ARGN})
    get_filename_component(path ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(SOURCE ${path} APPEND PROPERTY COMPILE_OPTIONS -O1)
    set_property(SOURCE ${path} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
