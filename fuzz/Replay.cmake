# The replay tests of the fuzz targets: each target's checks over every file
# of fuzz/corpus/<target>/ and fuzz/regressions/<target>/ (past crashes).
# Included from tests/CMakeLists.txt.
set(_fuzz_dir ${PROJECT_SOURCE_DIR}/fuzz)
foreach(name scan recording strtoint jpeg)
  add_executable(fuzz_replay_${name} ${_fuzz_dir}/${name}_fuzz.cpp ${_fuzz_dir}/Replay.cpp ${_fuzz_dir}/FuzzSupport.h)
  target_include_directories(fuzz_replay_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME fuzz_replay_${name}
           COMMAND fuzz_replay_${name} ${_fuzz_dir}/corpus/${name} ${_fuzz_dir}/regressions/${name})
  set_tests_properties(fuzz_replay_${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endforeach()
target_link_libraries(fuzz_replay_scan PRIVATE decode_testing decode platform_core)
target_link_libraries(fuzz_replay_recording PRIVATE decode_testing decode platform_core)
target_link_libraries(fuzz_replay_strtoint PRIVATE platform_core)
target_link_libraries(fuzz_replay_jpeg PRIVATE picture decode)
