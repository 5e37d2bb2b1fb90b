# kelvane_library(NAME LABEL <ctest label> DEPS <targets...>)
#
# A library folder holds include/, src/*.cpp, tests/*_test.cpp (one test program each),
# bench/*_bench.cpp (Google Benchmark programs) and fuzz/*_fuzz.cpp (libFuzzer targets).
# Sources are found by glob so a new topic needs no edit here.
function(kelvane_library name)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.S)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})

  if(KELVANE_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    foreach(test_source ${tests})
      get_filename_component(stem ${test_source} NAME_WE)
      set(exe ${name}-${stem})
      add_executable(${exe} ${test_source})
      target_link_libraries(${exe} PRIVATE ${name} kelvane-test-support GTest::gtest GTest::gmock
                            GTest::gtest_main ${ARG_TEST_DEPS})
      target_compile_definitions(${exe} PRIVATE
        KELVANE_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures"
        KELVANE_TEST_OUTPUT="${CMAKE_BINARY_DIR}/test-output")
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
                           PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
    endforeach()
  endif()

  if(KELVANE_BENCH)
    file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*_bench.cpp)
    foreach(bench_source ${benches})
      get_filename_component(stem ${bench_source} NAME_WE)
      add_executable(${name}-${stem} ${bench_source})
      target_link_libraries(${name}-${stem} PRIVATE ${name} kelvane-test-support benchmark::benchmark_main)
      set_property(GLOBAL APPEND PROPERTY KELVANE_BENCHES ${name}-${stem})
    endforeach()
  endif()

  if(KELVANE_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
    foreach(fuzz_source ${fuzzers})
      get_filename_component(stem ${fuzz_source} NAME_WE)
      add_executable(${name}-${stem} ${fuzz_source})
      target_link_libraries(${name}-${stem} PRIVATE ${name} kelvane-test-support)
      target_link_options(${name}-${stem} PRIVATE -fsanitize=fuzzer)
    endforeach()
  endif()
endfunction()
