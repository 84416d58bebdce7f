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
