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
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
                           PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
    endforeach()
  endif()

  if(KELVANE_BENCH)
    file(GLOB benches CONFIGURE_DEPENDS ${root}/bench/*_bench.cpp)
    foreach(bench_source ${benches})
      get_filename_component(stem ${bench_source} NAME_WE)
      add_executable(${name}-${stem} ${bench_source})
      target_link_libraries(${name}-${stem} PRIVATE ${name} kelvane-test-support benchmark::benchmark_main)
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
    endforeach()
  endif()
endfunction()
