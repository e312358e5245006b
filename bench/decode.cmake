# bench/decode runs this beside `mpg123 -t`.
if(TARGET tonalis_files)
    add_executable(bench_decode_null ${CMAKE_CURRENT_SOURCE_DIR}/decode_null.cpp)
    target_compile_options(bench_decode_null PRIVATE ${TONALIS_WARNINGS})
    target_link_libraries(bench_decode_null PRIVATE tonalis_files)
endif()
