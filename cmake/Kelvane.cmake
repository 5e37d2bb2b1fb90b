# kelvane_test_program(<target> LABEL <ctest label>)
#
# Registers a GoogleTest program with CTest as one entry that runs all its tests in one process:
# sanitizer start-up, the program's shared set-up and its private X server are paid once, not
# once a test. A failing test's name is in the program's output, which `ctest
# --output-on-failure` prints, and the label's time summary still shows a slow program.
function(kelvane_test_program target)
  cmake_parse_arguments(ARG "" "LABEL" "" ${ARGN})
  add_test(NAME ${target} COMMAND ${target})
  # One OpenMP thread for tesseract: its pool's threads spin while they wait, and on a machine
  # busier than its cores one recognition took twenty times as long.
  set_tests_properties(${target} PROPERTIES LABELS ${ARG_LABEL}
                       ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;OMP_THREAD_LIMIT=1")
endfunction()

# kelvane_test_without_namespaces(<test program target>)
#
# Registers the test program once more, run without the right to make namespaces (CAP_SYS_ADMIN)
# as an ordinary user runs it: an agent's command then runs under a keeper within its reach, and
# the caller ends what a lost keeper held. Run as root, the program's own entry tests commands in
# a process-id namespace of their own. Where setpriv cannot take the right away (an ordinary user
# has neither it nor CAP_SETPCAP), both entries run the same way.
function(kelvane_test_without_namespaces target)
  add_test(NAME ${target}-without-namespaces
           COMMAND sh -c "if setpriv --bounding-set -sys_admin true 2>/dev/null; then exec setpriv --bounding-set -sys_admin \"$0\"; fi; exec \"$0\""
                   $<TARGET_FILE:${target}>)
  get_test_property(${target} LABELS labels)
  get_test_property(${target} ENVIRONMENT environment)
  set_tests_properties(${target}-without-namespaces PROPERTIES LABELS "${labels}" ENVIRONMENT "${environment}")
endfunction()

# kelvane_library(NAME LABEL <ctest label> [DIR <subfolder>] DEPS <targets...> TEST_DEPS <targets...>)
#
# A library folder (or, with DIR, a subfolder of it) holds include/, src/ (subfolders allowed,
# so src/view/*.cpp joins the library too), tests/*_test.cpp (one test program each, subfolders
# allowed), bench/*_bench.cpp (Google Benchmark programs) and fuzz/*_fuzz.cpp (libFuzzer
# targets). Sources are found by glob so a new topic needs no edit here.
function(kelvane_library name)
  cmake_parse_arguments(ARG "" "LABEL;DIR" "DEPS;TEST_DEPS" ${ARGN})
  set(root ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_DIR)
    set(root ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/src/*.cpp ${root}/src/*.S)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${root}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${KELVANE_OWN_WARNINGS})

  if(KELVANE_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${root}/tests/*_test.cpp)
    # A test program named *_seam_test.cpp drives a program through its test seam: it is built
    # only when the seam is compiled in.
    if(NOT KELVANE_TEST_SEAM)
      list(FILTER tests EXCLUDE REGEX "_seam_test\\.cpp$")
    endif()
    foreach(test_source ${tests})
      get_filename_component(stem ${test_source} NAME_WE)
      set(exe ${name}-${stem})
      add_executable(${exe} ${test_source})
      target_link_libraries(${exe} PRIVATE ${name} kelvane-test-support GTest::gtest GTest::gmock
                            GTest::gtest_main ${ARG_TEST_DEPS})
      target_compile_options(${exe} PRIVATE ${KELVANE_OWN_WARNINGS})
      target_compile_definitions(${exe} PRIVATE
        KELVANE_FIXTURES="${root}/tests/fixtures"
        KELVANE_TEST_OUTPUT="${CMAKE_BINARY_DIR}/test-output")
      kelvane_test_program(${exe} LABEL ${ARG_LABEL})
    endforeach()
  endif()

  if(KELVANE_BENCH)
    file(GLOB benches CONFIGURE_DEPENDS ${root}/bench/*_bench.cpp)
    foreach(bench_source ${benches})
      get_filename_component(stem ${bench_source} NAME_WE)
      add_executable(${name}-${stem} ${bench_source})
      target_link_libraries(${name}-${stem} PRIVATE ${name} kelvane-test-support benchmark::benchmark_main)
      target_compile_options(${name}-${stem} PRIVATE ${KELVANE_OWN_WARNINGS})
      set_property(GLOBAL APPEND PROPERTY KELVANE_BENCHES ${name}-${stem})
    endforeach()
  endif()

  if(KELVANE_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${root}/fuzz/*_fuzz.cpp)
    foreach(fuzz_source ${fuzzers})
      get_filename_component(stem ${fuzz_source} NAME_WE)
      add_executable(${name}-${stem} ${fuzz_source})
      target_link_libraries(${name}-${stem} PRIVATE ${name} kelvane-test-support)
      target_link_options(${name}-${stem} PRIVATE -fsanitize=fuzzer)
      target_compile_options(${name}-${stem} PRIVATE ${KELVANE_OWN_WARNINGS})
    endforeach()
  endif()
endfunction()

# Hardening every program and library of ours the way a distribution builds its packages: stack
# protector, stack-clash checks, control-flow protection where the target has it, bounds checks
# of the C library where the optimiser gives it sizes (_FORTIFY_SOURCE needs optimisation, and a
# Debug build would only warn), position-independent executables, and every symbol bound at
# start-up with the relocations made read-only afterwards (-z now, -z relro), so no return
# address, writable jump slot or lazy-binding trampoline holds a secret or becomes a target.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "KELVANE_HAS${flag}" have_flag)
  check_cxx_compiler_flag(${flag} ${have_flag})
  if(${have_flag})
    add_compile_options(${flag})
  endif()
endforeach()
add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro -Wl,-z,now)

# Each function and each object of data in a section of its own: a program linked with
# --gc-sections then keeps only what it reaches, and one whose start matters (the hook) can have
# what it runs laid out together, so that it pages in a few stretches of its file, not the whole.
add_compile_options(-ffunction-sections -fdata-sections)

# Every program target is named <something>-program (its OUTPUT_NAME is the program's name);
# kelvane_program_targets(out) lists those of the whole tree for the check of the built programs.
function(kelvane_program_targets out)
  set(found "")
  set(folders ${CMAKE_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE" AND target MATCHES "-program$")
        list(APPEND found ${target})
      endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
