# The test support the benchmarks share, without GoogleTest: files, archives
# and maps (no engine either, for the tools' benchmarks), and the engine's
# start-ups. Included by tests/support and, when the tests are off, by bench.
set(brask_testsupport_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(brask_testfiles STATIC ${brask_testsupport_dir}/testfiles.cpp
            ${brask_testsupport_dir}/testmap.cpp)
target_include_directories(brask_testfiles PUBLIC ${brask_testsupport_dir})
target_compile_definitions(brask_testfiles PRIVATE BRASK_BINARY_DIR="${CMAKE_BINARY_DIR}")

add_library(brask_testengine STATIC ${brask_testsupport_dir}/testengine.cpp)
target_link_libraries(brask_testengine PUBLIC brask_testfiles brask_engine)
