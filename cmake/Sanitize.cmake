# The sanitizer set: the test programs of the rooms that hold the engines and
# the computation server, with the runtime and the job side they run on.
# scripts/sanitize.sh builds them with AddressSanitizer and UBSan in a build
# of their own (TESSARO_ASAN=ON) and runs them; that build takes the target
# tessaro_sanitize_tests (every program of the set) and the tests labelled
# "sanitize" (every test of the set), so a new test program in one of these
# rooms joins the set by itself.
set(TESSARO_SANITIZE_ROOMS base geometry engine engine_gen1 engine_inproc server platform/com jobs)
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
      # The tests' own code is not where the time goes when they run, and
      # unoptimised it compiles in half the time; the code under test keeps
      # the sanitizer build's -O1.
      if(TESSARO_ASAN)
        target_compile_options(${target} PRIVATE -O0)
      endif()
      break()
    endif()
  endforeach()
  set(${var} ${labels} PARENT_SCOPE)
endfunction()
